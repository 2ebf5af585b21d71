/*
 * Checks the chunker on generated data: chunk lengths stay in range and add up to the input, their
 * average lies near the target, and an insertion disturbs only nearby chunks. One test pins exact
 * cut points, and the last tries the option sets check_chunking must accept or refuse. The seeds
 * are fixed, so each run sees the same bytes.
 */
#include "publisher/chunker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vendrel {
namespace {

// The standard fixes the output of mt19937_64, and each word is split by shifts, lowest byte
// first, so a seed gives the same bytes on any machine; the pinned cut points rely on that. A size
// that is no multiple of 8 uses only part of the last word.
std::vector<std::byte> random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = generator();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k)
      bytes[i + k] = static_cast<std::byte>((word >> (8 * k)) & 0xff);
  }
  return bytes;
}

// The chunks' contents, so two cuttings of shifted data can be compared.
std::multiset<std::string> chunk_contents(const std::vector<std::byte>& data,
                                          const ChunkingOptions& options) {
  std::multiset<std::string> contents;
  std::size_t offset = 0;
  for (std::size_t length : chunk_lengths(data, options)) {
    contents.emplace(reinterpret_cast<const char*>(data.data()) + offset, length);
    offset += length;
  }
  return contents;
}

TEST(Chunker, empty_data_has_no_chunks) {
  EXPECT_TRUE(chunk_lengths({}, ChunkingOptions{}).empty());
  EXPECT_EQ(next_cut({}, ChunkingOptions{}), 0u);
}

TEST(Chunker, sizes_stay_between_min_and_max_and_cover_the_data) {
  const ChunkingOptions options;
  struct Case {
    const char* name;
    std::vector<std::byte> data;
  };
  const std::vector<Case> cases = {
      {"random", random_bytes(24 << 20, 1)},
      {"zeros", std::vector<std::byte>(9 << 20)},
      {"shorter than min", random_bytes(1000, 2)},
      {"one byte", random_bytes(1, 3)},
      {"exactly max", random_bytes(options.max_size, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lengths = chunk_lengths(c.data, options);
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}), c.data.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_LE(lengths[i], options.max_size);
      // The last chunk is exempt from the minimum: it ends where the data ends, as with the
      // 1000-byte and one-byte cases.
      if (i + 1 < lengths.size()) {
        EXPECT_GE(lengths[i], options.min_size);
      }
      EXPECT_GT(lengths[i], 0u);
    }
  }
}

TEST(Chunker, random_data_averages_near_the_target) {
  const ChunkingOptions options;
  const auto lengths = chunk_lengths(random_bytes(64 << 20, 5), options);
  // At the 512 KiB target 64 MiB would make 128 chunks; the bounds below allow 81 to 159.
  const double average = double(64 << 20) / double(lengths.size());
  EXPECT_GT(average, 0.8 * double(options.avg_size));
  EXPECT_LT(average, 1.6 * double(options.avg_size));
}

TEST(Chunker, insertions_change_only_the_chunks_around_them) {
  const ChunkingOptions options;
  const auto original = random_bytes(48 << 20, 6);
  auto edited = original;
  // An insertion moves only the bytes after it, so going back to front keeps each remaining place
  // an offset into the original data. Place 7 lies inside the first chunk, before any cut is
  // possible.
  const std::size_t places[] = {40 << 20, 25 << 20, 3 << 20, 7};  // back to front
  const auto inserted = random_bytes(4096, 7);
  for (std::size_t place : places)
    edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(place), inserted.begin(),
                  inserted.end());

  const auto before = chunk_contents(original, options);
  const auto after = chunk_contents(edited, options);
  std::size_t changed = 0;
  for (const auto& chunk : after)
    if (!before.contains(chunk)) ++changed;
  // Each insertion touches its own chunk and at most a neighbour or two until the cuts agree
  // again.
  EXPECT_GE(changed, std::size(places));
  EXPECT_LE(changed, 3 * std::size(places));
  // With at least 30 chunks and at most 12 of them changed, 18 or more must have been found again.
  EXPECT_GE(after.size(), 30u);
}

// The gear table and masks decide every chunk digest the service already holds: a change here
// would make every player download every chunk again.
TEST(Chunker, cut_points_are_stable_across_versions) {
  // The pinned lengths add up to 8388608, the whole 8 MiB.
  const auto lengths = chunk_lengths(random_bytes(8 << 20, 8), ChunkingOptions{});
  const std::vector<std::size_t> pinned = {1084050, 861586, 788997, 737950,  323734, 562981,
                                           968000,  902238, 456734, 1097611, 604727};
  EXPECT_EQ(lengths, pinned);
}

TEST(Chunker, refuses_options_it_cannot_honour) {
  struct Case {
    const char* name;
    ChunkingOptions options;
    bool valid;
  };
  // Several cases sit right at a limit: a maximum of 2097153 is one byte over the cap, while an
  // average equal to the maximum is still accepted.
  const Case cases[] = {
      {"defaults", {}, true},
      {"small", {1024, 4096, 16384}, true},
      {"average not a power of two", {1024, 5000, 16384}, false},
      {"max above the launcher cap", {256 << 10, 1 << 20, (2 << 20) + 1}, false},
      {"min not below average", {1 << 20, 1 << 20, 2 << 20}, false},
      {"average at the cap", {1 << 20, 2 << 20, 2 << 20}, true},
      {"average above max", {1 << 20, 2 << 20, (1 << 20) + (512 << 10)}, false},
      {"tiny min", {16, 4096, 16384}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_chunking(c.options).has_value(), c.valid);
  }
}

}  // namespace
}  // namespace vendrel
