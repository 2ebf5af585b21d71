/*
 * Checks the rules a download is planned by: which chunks a package needs, which file names the
 * cache owns, how much room to ask for and how a shortage is worded. Packages are built in memory
 * from three fixed digests, so the tests create no files and no client. Space figures are spelled
 * out as file bytes plus chunk bytes plus a headroom of 67108864.
 */
#include "transfer/download_plan.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

// As text these sort b, c, a, since 0000 comes before 0123 and both before aaaa, so a result left
// in insertion order fails the checks.
const std::string hex_a(64, 'a');
const std::string hex_b = std::string(63, '0') + "b";
const std::string hex_c = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The size is twice the bytes, so a sum that took one field for the other would come out wrong.
Chunk chunk_named(const std::string& wire, std::uint64_t bytes) {
  Chunk chunk;
  chunk.wire = wire;
  chunk.bytes = bytes;
  chunk.hash = wire;
  chunk.size = bytes * 2;
  return chunk;
}

TEST(DownloadPlan, needed_chunks_are_unique_and_sorted_by_wire) {
  Package package;
  package.files.push_back(
      Item{"a.bin", 30, "", false, {chunk_named(hex_c, 3), chunk_named(hex_a, 1)}});
  package.files.push_back(
      Item{"b.bin", 40, "", false, {chunk_named(hex_a, 1), chunk_named(hex_b, 2)}});
  package.files.push_back(Item{"empty.txt", 0, "", false, {}});

  const std::vector<Chunk> needed = needed_chunks(package);
  ASSERT_EQ(needed.size(), 3u);
  EXPECT_EQ(needed[0].wire, hex_b);
  EXPECT_EQ(needed[1].wire, hex_c);
  EXPECT_EQ(needed[2].wire, hex_a);
  EXPECT_EQ(needed[2].bytes, 1u);
}

TEST(DownloadPlan, cache_entry_stem_accepts_only_the_caches_own_names) {
  struct Case {
    std::string name;
    std::string stem;
  };
  // The rows with an empty stem include near misses: a suffix in the wrong case or doubled, 63 or
  // 65 digits, and a last character outside lower-case hex. An empty stem makes clean_cache leave
  // the file alone.
  const Case cases[] = {
      {hex_a, hex_a},
      {hex_c + ".part", hex_c},
      {hex_a + ".PART", ""},
      {hex_a + ".part.part", ""},
      {hex_a + ".tmp", ""},
      {hex_a.substr(1), ""},
      {hex_a + "a", ""},
      {std::string(63, 'a') + "A", ""},
      {std::string(63, 'a') + "g", ""},
      {std::string(63, 'a') + ".", ""},
      {"notes.txt", ""},
      {".part", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache_entry_stem(c.name), c.stem);
  }
}

TEST(DownloadPlan, required_space_counts_missing_chunks_items_and_headroom) {
  Package package;
  package.files.push_back(Item{"a", 1000, "", false, {}});
  package.files.push_back(Item{"b", 24, "", false, {}});
  // Both files are written in full, 1000 + 24 = 1024; the two missing chunks below add 7 + 3.
  EXPECT_EQ(required_space({}, package), 1024u + 67108864u);
  EXPECT_EQ(required_space({chunk_named(hex_a, 7), chunk_named(hex_b, 3)}, package),
            1034u + 67108864u);

  // Content linked from an older build is not written again; never below the chunks.
  EXPECT_EQ(required_space({chunk_named(hex_a, 7)}, package, 1000), 31u + 67108864u);
  // Taking 5000 from 1024 must stop at zero instead of wrapping, which leaves the 7 chunk bytes
  // and the headroom.
  EXPECT_EQ(required_space({chunk_named(hex_a, 7)}, package, 5000), 7u + 67108864u);

  package.files.push_back(Item{"huge", UINT64_MAX - 5, "", false, {}});
  // Adding 1024 to UINT64_MAX - 5 would wrap to a small figure that a nearly full disk could meet,
  // so the sum stays at the maximum.
  EXPECT_EQ(required_space({}, package), UINT64_MAX);
}

// Three files: a.bin and b.bin share chunk A, and c.bin uses chunk C twice.
Package shared_chunk_package() {
  Package package;
  package.files.push_back(
      Item{"a.bin", 30, "", false, {chunk_named(hex_c, 3), chunk_named(hex_a, 1)}});
  package.files.push_back(
      Item{"b.bin", 40, "", false, {chunk_named(hex_a, 1), chunk_named(hex_b, 2)}});
  package.files.push_back(
      Item{"c.bin", 500, "", false, {chunk_named(hex_c, 3), chunk_named(hex_c, 3)}});
  return package;
}

std::vector<std::string> wires(const std::vector<Chunk>& chunks) {
  std::vector<std::string> out;
  for (const Chunk& chunk : chunks) out.push_back(chunk.wire);
  return out;
}

TEST(DownloadPlan, only_the_written_files_need_chunks_and_room) {
  struct Case {
    const char* what;
    WrittenItems written;
    std::vector<std::string> needed;
    std::vector<std::string> reused;  // of the needed, those used more than once
    std::uint64_t required;           // with every needed chunk missing, less the headroom
  };
  // An empty list stands for every file, while a list of zeros writes none. Uses are counted over
  // the written files alone: a.bin by itself uses chunks C and A once each, so neither is reused
  // and only its 30 bytes need room.
  const Case cases[] = {
      {"every file (empty list)", {}, {hex_b, hex_c, hex_a}, {hex_c, hex_a}, 570 + 3 + 1},
      {"every file", {1, 1, 1}, {hex_b, hex_c, hex_a}, {hex_c, hex_a}, 570 + 3 + 1},
      {"none", {0, 0, 0}, {}, {}, 0},
      {"a shared chunk used once among the written", {1, 0, 0}, {hex_c, hex_a}, {}, 30},
      {"two files that share a chunk", {1, 1, 0}, {hex_b, hex_c, hex_a}, {hex_a}, 70 + 1},
      {"one file that uses a chunk twice", {0, 0, 1}, {hex_c}, {hex_c}, 500 + 3},
  };
  const Package package = shared_chunk_package();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Chunk> needed = needed_chunks(package, c.written);
    EXPECT_EQ(wires(needed), c.needed);
    // Passing `needed` as the missing list plays a run with an empty cache.
    const std::vector<Chunk> reused = reused_chunks(package, c.written, needed);
    EXPECT_EQ(wires(reused), c.reused);
    // Chunks that go straight into their file take no room; the files and the reused do.
    EXPECT_EQ(required_install_space(reused, package, c.written), c.required + 67108864u);
  }
  Package huge;
  huge.files.push_back(Item{"huge", UINT64_MAX - 5, "", false, {}});
  EXPECT_EQ(required_install_space({chunk_named(hex_a, 7)}, huge, {}), UINT64_MAX);
  // With its only item switched off, the huge size is not counted and the headroom alone remains.
  EXPECT_EQ(required_install_space({}, huge, {0}), 67108864u);
}

TEST(DownloadPlan, free_space_boundary_and_message) {
  struct Case {
    std::uint64_t free_bytes;
    std::uint64_t required;
    std::string message;  // empty: enough room
  };
  // Room equal to the requirement is enough, one byte less is not. A twentieth of a GiB is
  // 53687091.2 bytes, so 53687091 above 1 GiB still reads 1.0 and 53687092 reads 1.1.
  const Case cases[] = {
      {3758096384, 3758096384, ""},
      {3758096383, 3758096384, "Insufficient space (3.5 GiB required)"},
      {0, 67108864, "Insufficient space (0.1 GiB required)"},
      {0, 1073741824, "Insufficient space (1.0 GiB required)"},
      {0, 1073741824 + 53687091, "Insufficient space (1.0 GiB required)"},
      {0, 1073741824 + 53687092, "Insufficient space (1.1 GiB required)"},
      // Exactly 0.25 and 0.75 GiB: ties go to the even tenth.
      {0, 268435456, "Insufficient space (0.2 GiB required)"},
      {0, 805306368, "Insufficient space (0.8 GiB required)"},
      {0, 10737418240 - 1, "Insufficient space (10.0 GiB required)"},
      {0, UINT64_MAX, "Insufficient space (17179869184.0 GiB required)"},
      {UINT64_MAX, UINT64_MAX, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.free_bytes) + " free of " + std::to_string(c.required));
    const Status status = check_free_space(c.free_bytes, c.required);
    if (c.message.empty()) {
      EXPECT_TRUE(status.has_value());
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().text(), c.message);
      EXPECT_TRUE(status.error().is(ErrorKind::no_room));
      // The figures go with the refusal, for the player's own words.
      EXPECT_EQ(status.error().room(), (RoomFigures{c.required, c.free_bytes}));
    }
  }
}

}  // namespace
}  // namespace vendrel
