#include "publisher/chunker.h"

#include <array>
#include <bit>
#include <cstdint>

namespace vendrel {
namespace {

constexpr std::size_t launcher_chunk_cap = 2097152;

// splitmix64 from a fixed seed: random-looking gear values without a 2 KiB literal table.
constexpr std::array<std::uint64_t, 256> make_gear_table() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x56656e6472656c31;  // "Vendrel1"
  for (auto& value : table) {
    state += 0x9e3779b97f4a7c15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    value = z ^ (z >> 31);
  }
  return table;
}
constexpr auto gear = make_gear_table();

// The gear hash shifts left, so its high bits mix the most recent 64 bytes; the masks test
// those.
constexpr std::uint64_t top_bits(unsigned count) {
  return count == 0 ? 0 : ~std::uint64_t{0} << (64 - count);
}

}  // namespace

Status check_chunking(const ChunkingOptions& options) {
  if (options.min_size < 64 || options.min_size >= options.avg_size ||
      options.avg_size > options.max_size || options.max_size > launcher_chunk_cap ||
      !std::has_single_bit(options.avg_size) || options.avg_size < 64)
    return fail("Invalid chunking");
  return {};
}

std::size_t next_cut(std::span<const std::byte> data, const ChunkingOptions& options) {
  const std::size_t length = std::min(data.size(), options.max_size);
  if (length <= options.min_size) return length;
  // Normalized chunking: a stricter mask before the average size and a looser one after it
  // pull chunk sizes towards the average. One bit either way, not FastCDC's usual two: a cut
  // that only the loose mask allows is found again after an edit only when the new chunk has
  // reached the average length by then, so the stronger normalization measurably delays
  // resynchronisation (about a quarter more bytes to download per edited place).
  const auto bits = static_cast<unsigned>(std::countr_zero(options.avg_size));
  const std::uint64_t strict_mask = top_bits(bits + 1);
  const std::uint64_t loose_mask = top_bits(bits - 1);
  const std::size_t normal = std::min(options.avg_size, length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());

  std::uint64_t hash = 0;
  std::size_t i = options.min_size;
  for (; i < normal; ++i) {
    hash = (hash << 1) + gear[bytes[i]];
    if ((hash & strict_mask) == 0) return i + 1;
  }
  for (; i < length; ++i) {
    hash = (hash << 1) + gear[bytes[i]];
    if ((hash & loose_mask) == 0) return i + 1;
  }
  return length;
}

std::vector<std::size_t> chunk_lengths(std::span<const std::byte> data,
                                       const ChunkingOptions& options) {
  std::vector<std::size_t> lengths;
  while (!data.empty()) {
    const std::size_t cut = next_cut(data, options);
    lengths.push_back(cut);
    data = data.subspan(cut);
  }
  return lengths;
}

}  // namespace vendrel
