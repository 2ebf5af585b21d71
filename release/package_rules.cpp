#include <limits>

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

}  // namespace

Status validate_package(const Package& package, std::string_view expected_entry) {
  VENDREL_TRY(parse_semantic_version(package.version));
  if (package.entry != expected_entry || package.files.empty() ||
      package.files.size() > max_package_files) {
    return fail("Invalid package");
  }
  PackagePathSet seen(package.files.size());
  std::uint64_t total = 0;
  for (const Item& item : package.files) {
    if (!is_safe_package_path(item.path) || !seen.insert(item.path)) {
      return fail("Unsafe or duplicate path");
    }
    if (!is_lower_hex(item.hash, 64) || item.size > max_item_size) {
      return fail("Bad file descriptor");
    }
    if (!add_checked(total, item.size)) return fail("Package overflow");
    std::uint64_t chunked = 0;
    bool sums = true;
    for (const Chunk& chunk : item.chunks) {
      if (!is_valid_chunk(chunk)) return fail("Bad chunk");
      sums = sums && add_checked(chunked, chunk.size);
    }
    if (!sums || chunked != item.size) return fail("Chunk sizes disagree");
  }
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
