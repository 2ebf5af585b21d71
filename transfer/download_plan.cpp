/*
 * Turns a package's item records into chunk lists without duplicates and into byte totals. The
 * list from needed_chunks feeds reused_chunks, the space functions add up what must fit, and
 * check_free_space compares such a total with the free bytes. No state is kept between calls, so
 * the same `written` mask has to go to each of them, or the lists and the total describe different
 * sets of files.
 */
#include "transfer/download_plan.h"

#include <algorithm>
#include <limits>
#include <map>

namespace vendrel {

namespace {

constexpr std::size_t digest_length = 64;
// Must equal the suffix chunk_fetch.cpp gives its partial files, or leftovers are no longer
// recognised as cache entries.
constexpr std::string_view partial_suffix = ".part";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Compares before adding, as max - a cannot wrap: max - 1 plus 5 gives max. A wrapped sum would be
// small and could pass the space check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

std::vector<Chunk> needed_chunks(const Package& package) {
  // Keys and pointers refer into `package`, which outlives the map; the result holds copies.
  std::map<std::string_view, const Chunk*> by_wire;
  for (const Item& item : package.files) {
    for (const Chunk& chunk : item.chunks) by_wire.try_emplace(chunk.wire, &chunk);
  }
  std::vector<Chunk> needed;
  needed.reserve(by_wire.size());
  for (const auto& [wire, chunk] : by_wire) needed.push_back(*chunk);
  return needed;
}

namespace {

// A non-empty mask shorter than the item list leaves the rest unwritten: {1, 0} with three items
// writes only the first.
bool is_written(const WrittenItems& written, std::size_t index) {
  return written.empty() || (index < written.size() && written[index] != 0);
}

}  // namespace

std::vector<Chunk> needed_chunks(const Package& package, const WrittenItems& written) {
  std::map<std::string_view, const Chunk*> by_wire;
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    if (!is_written(written, i)) continue;
    for (const Chunk& chunk : package.files[i].chunks) by_wire.try_emplace(chunk.wire, &chunk);
  }
  std::vector<Chunk> needed;
  needed.reserve(by_wire.size());
  for (const auto& [wire, chunk] : by_wire) needed.push_back(*chunk);
  return needed;
}

std::vector<Chunk> reused_chunks(const Package& package, const WrittenItems& written,
                                 const std::vector<Chunk>& needed) {
  std::map<std::string_view, unsigned> uses;
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    if (!is_written(written, i)) continue;
    for (const Chunk& chunk : package.files[i].chunks) ++uses[chunk.wire];
  }
  std::vector<Chunk> reused;
  // Looking up an unused digest yields zero, so a chunk no written item uses drops out.
  for (const Chunk& chunk : needed)
    if (uses[chunk.wire] > 1) reused.push_back(chunk);
  return reused;
}

std::uint64_t required_install_space(const std::vector<Chunk>& cached_missing,
                                     const Package& package, const WrittenItems& written) {
  std::uint64_t required = space_headroom_bytes;
  for (const Chunk& chunk : cached_missing) required = saturating_add(required, chunk.bytes);
  for (std::size_t i = 0; i < package.files.size(); ++i)
    if (is_written(written, i)) required = saturating_add(required, package.files[i].size);
  return required;
}

std::string_view cache_entry_stem(std::string_view name) {
  // The length is tested first, so substr never starts past the end. The result views the caller's
  // `name` and must not outlive it.
  if (name.size() != digest_length && !(name.size() == digest_length + partial_suffix.size() &&
                                        name.substr(digest_length) == partial_suffix)) {
    return {};
  }
  const std::string_view stem = name.substr(0, digest_length);
  return std::all_of(stem.begin(), stem.end(), is_lower_hex) ? stem : std::string_view{};
}

std::uint64_t required_space(const std::vector<Chunk>& missing, const Package& package,
                             std::uint64_t shared_bytes) {
  std::uint64_t assembled = 0;
  for (const Item& item : package.files) assembled = saturating_add(assembled, item.size);
  std::uint64_t required = space_headroom_bytes;
  for (const Chunk& chunk : missing) required = saturating_add(required, chunk.bytes);
  // Capping the subtraction keeps it from wrapping: 100 assembled and 150 shared leave 0.
  return saturating_add(required, assembled - std::min(assembled, shared_bytes));
}

std::string gib_one_decimal(std::uint64_t bytes) {
  // Exact integer arithmetic: tenths of a GiB, so no binary fraction can tip a rounding.
  constexpr unsigned gib_shift = 30;
  // Ten times a large 64-bit count would overflow 64 bits.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * 10;
  unsigned __int128 tenths = scaled >> gib_shift;
  const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << gib_shift) - 1);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (gib_shift - 1);
  // A quarter GiB is 2.5 tenths and stays at 2, giving "0.2"; three quarters is 7.5 and goes up to
  // 8. Splitting afterwards carries 9.6 tenths into "1.0".
  if (rest > half || (rest == half && (tenths & 1) != 0)) ++tenths;
  const auto whole = static_cast<std::uint64_t>(tenths / 10);
  const auto decimal = static_cast<unsigned>(tenths % 10);
  return std::to_string(whole) + "." + std::to_string(decimal);
}

Status check_free_space(std::uint64_t free_bytes, std::uint64_t required) {
  if (free_bytes >= required) return {};
  // The text is rounded, possibly downwards, so the exact byte counts travel with the error.
  return fail(Error("Insufficient space (" + gib_one_decimal(required) + " GiB required)",
                    ErrorKind::no_room)
                  .with_room({required, free_bytes}));
}

}  // namespace vendrel
