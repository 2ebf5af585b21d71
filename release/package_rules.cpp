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

// The first item (in order) that breaks a rule of one kind, and the rule's message.
struct Finding {
  std::size_t item;
  const char* message = nullptr;
};

// The path rule is checked in two halves, each finding its first failing item: each path on its
// own, and each path beside those before it. The second takes any text, so it need not wait
// for the first; whichever finds the earlier item decides, as when checked together in order.
Finding check_safe_paths(const Package& package) {
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    if (!is_safe_package_path(package.files[i].path)) return {i, "Unsafe or duplicate path"};
  }
  return {package.files.size()};
}

// In a large package, shared in turn among this many threads of its own.
constexpr std::size_t side_by_side_workers = 4;

Result<Finding> check_paths_side_by_side(const Package& package, std::size_t workers) {
  std::vector<std::string_view> paths;
  paths.reserve(package.files.size());
  for (const Item& item : package.files) paths.push_back(item.path);
  VENDREL_TRY_ASSIGN(first, first_path_not_beside_others(paths, workers));
  if (first < paths.size()) return Finding{first, "Unsafe or duplicate path"};
  return Finding{paths.size()};
}

// The rules after the path, in their order: descriptor, running total, chunks, chunk sizes.
Finding check_items(const Package& package, std::uint64_t& total) {
  total = 0;
  for (std::size_t i = 0; i < package.files.size(); ++i) {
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
  return {package.files.size()};
}

}  // namespace

Status validate_package(const Package& package, std::string_view expected_entry) {
  VENDREL_TRY(parse_semantic_version(package.version));
  if (package.entry != expected_entry || package.files.empty() ||
      package.files.size() > max_package_files) {
    return fail("Invalid package");
  }
  // The paths side by side, the costliest check, run beside the others; the first item to
  // break any rule decides, the path rule first within an item. The checks are taken from a
  // counter, so that fewer threads do them all when the system gives fewer.
  const bool large = package.files.size() >= paths_beside_files;
  Finding side_by_side{0}, safe{0}, items{0};
  std::uint64_t total = 0;
  std::atomic<int> next_check{0};
  const auto work = [&](std::size_t) -> Status {
    for (int check; (check = next_check.fetch_add(1)) < 3;) {
      if (check == 0) {
        VENDREL_TRY_ASSIGN(found,
                           check_paths_side_by_side(package, large ? side_by_side_workers : 1));
        side_by_side = found;
      } else if (check == 1) {
        safe = check_safe_paths(package);
      } else {
        items = check_items(package, total);
      }
    }
    return {};
  };
  const std::size_t workers = large ? 3 : 1;
  VENDREL_TRY(first_failure(run_workers(workers, work, "The package rules ended abnormally")));
  const Finding& paths = safe.item <= side_by_side.item ? safe : side_by_side;
  if (paths.message && paths.item <= items.item) return fail(paths.message);
  if (items.message) return fail(items.message);
  if (total > max_package_size) return fail("Missing executable");
  for (const Item& item : package.files) {
    if (item.path == package.entry && item.executable && item.size > 0) return {};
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
