#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/worker_pool.h"
#include "release/hex.h"
#include "release/package_path.h"
#include "release/semver.h"
#include "release/verify.h"

namespace vendrel {

namespace {

constexpr std::size_t max_package_files = 50000;
constexpr std::uint64_t max_item_size = 68719476736ULL;      // 64 GiB
constexpr std::uint64_t max_package_size = 137438953472ULL;  // 128 GiB
constexpr std::uint64_t max_chunk_size = 2097152;            // decoded, 2 MiB
constexpr std::uint64_t max_chunk_bytes = 3145728;           // as transferred, 3 MiB

bool add_checked(std::uint64_t& total, std::uint64_t value) {
  if (value > std::numeric_limits<std::uint64_t>::max() - total) return false;
  total += value;
  return true;
}

bool is_valid_chunk(const Chunk& chunk) {
  return is_lower_hex(chunk.hash, 64) && is_lower_hex(chunk.wire, 64) && chunk.bytes >= 1 &&
         chunk.bytes <= max_chunk_bytes && chunk.size >= 1 && chunk.size <= max_chunk_size;
}

// Below this many files a second thread costs more than it saves.
constexpr std::size_t paths_beside_files = 2048;
// A large package is checked by this many threads.
constexpr std::size_t package_workers = 6;

// The first item (in order) that breaks a rule of one kind, and the rule's message.
struct Finding {
  std::size_t item;
  const char* message = nullptr;
};

std::size_t first_unsafe_path(const Package& package, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_safe_package_path(package.files[i].path)) return i;
  }
  return end;
}

// The rules after the path, in their order: descriptor, running total (from `total`), chunks,
// chunk sizes.
Finding check_items(const Package& package, std::size_t begin, std::size_t end,
                    std::uint64_t& total) {
  for (std::size_t i = begin; i < end; ++i) {
    const Item& item = package.files[i];
    if (!is_lower_hex(item.hash, 64) || item.size > max_item_size)
      return {i, "Bad file descriptor"};
    if (!add_checked(total, item.size)) return {i, "Package overflow"};
    std::uint64_t chunked = 0;
    bool sums = true;
    for (const Chunk& chunk : item.chunks) {
      if (!is_valid_chunk(chunk)) return {i, "Bad chunk"};
      sums = sums && add_checked(chunked, chunk.size);
    }
    if (!sums || chunked != item.size) return {i, "Chunk sizes disagree"};
  }
  return {end};
}

// What one range of the items holds, each rule checked in order within the range.
struct RangeFindings {
  std::size_t unsafe = 0;  // the first unsafe path, or the range's end
  Finding items{0};
  std::uint64_t total = 0;  // of the range's items up to items.item
  bool has_entry = false;
};

}  // namespace

Status validate_package(const Package& package, std::string_view expected_entry) {
  VENDREL_TRY(parse_semantic_version(package.version));
  if (package.entry != expected_entry || package.files.empty() ||
      package.files.size() > max_package_files) {
    return fail("Invalid package");
  }
  // The items are checked in ranges, each range on one thread, every rule on its own; the
  // costliest one, the paths side by side, has its shares run behind the ranges. The first
  // item to break any rule decides, the path rule first within an item. The tasks are taken
  // in order from a counter, so that fewer threads do them all when the system gives fewer,
  // and every range is taken before a share waits for it.
  const std::size_t count = package.files.size();
  const std::size_t workers = count >= paths_beside_files ? package_workers : 1;
  std::vector<std::string_view> paths(count);
  PathsSideBySide side(paths, workers);
  const std::size_t ranges = side.ranges();
  std::vector<RangeFindings> found(ranges);
  std::atomic<std::size_t> next_task{0};
  const auto work = [&](std::size_t) -> Status {
    for (std::size_t task; (task = next_task.fetch_add(1)) < ranges + side.shares();) {
      if (task >= ranges) {
        side.check(task - ranges);
        continue;
      }
      const std::size_t begin = side.range_begin(task), end = side.range_begin(task + 1);
      for (std::size_t i = begin; i < end; ++i) paths[i] = package.files[i].path;
      side.fold(task);
      // Made apart and stored at the end: the findings of neighbouring ranges share cache
      // lines, and other threads make those.
      RangeFindings range;
      range.unsafe = first_unsafe_path(package, begin, end);
      range.items = check_items(package, begin, end, range.total);
      for (std::size_t i = begin; i < end && !range.has_entry; ++i) {
        const Item& item = package.files[i];
        range.has_entry = item.path == package.entry && item.executable && item.size > 0;
      }
      found[task] = range;
    }
    return {};
  };
  VENDREL_TRY(first_failure(run_workers(workers, work, "The package rules ended abnormally")));

  std::size_t unsafe = count;
  for (std::size_t r = 0; r < ranges && unsafe == count; ++r) {
    if (found[r].unsafe < side.range_begin(r + 1)) unsafe = found[r].unsafe;
  }
  Finding items{count};
  std::uint64_t total = 0;
  for (std::size_t r = 0; r < ranges; ++r) {
    const std::uint64_t before = total;
    if (!add_checked(total, found[r].total)) {
      // Only the range's items in order, from the total before them, tell which one overflows.
      total = before;
      items = check_items(package, side.range_begin(r), side.range_begin(r + 1), total);
      break;
    }
    if (found[r].items.message) {
      items = found[r].items;
      break;
    }
  }
  const std::size_t path = std::min(unsafe, side.first());
  if (path < count && path <= items.item) return fail("Unsafe or duplicate path");
  if (items.message) return fail(items.message);
  if (total > max_package_size) return fail("Missing executable");
  for (const RangeFindings& range : found) {
    if (range.has_entry) return {};
  }
  return fail("Missing executable");
}

Status validate_launcher_files(const Package& launcher, std::string_view launcher_entry) {
  for (const Item& item : launcher.files) {
    if (item.path != "NOTICE.txt" && item.path != launcher_entry) {
      return fail("Unknown launcher file");
    }
  }
  return {};
}

}  // namespace vendrel
