/*
 * Builds a small package and its chunk cache on disk, assembles a build folder from them, and
 * checks both the result and how failures are reported. The fixture's setup fills the package in a
 * fixed order, which matters because the tests pick files and chunks to damage by index. Failure
 * cases start from a fresh fixture, spoil one part of the package, cache or build folder, then
 * compare the start of the error text. The remaining tests cover symbolic links in place of
 * folders and a stop requested beforehand.
 */
#include "install/assemble.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "install/verify_build.h"
#include "release/sha256.h"
#include "testing/files.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// A chunk cache and a package made here, the way the publishing tool makes them: content cut
// into chunks, each zlib-compressed and named by the digest of its compressed form.
class Assemble : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = temp_.path();
    fs::create_directories(root_ / "chunks");
    fs::create_directories(root_ / "build");
    // The fixed seed gives the same bytes on every run, and so the same chunk names.
    std::mt19937 random(3);
    std::string noise(1500000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // Ten bytes cut by 4 give pieces of 4, 4 and 2, so even this tiny file is joined from several
    // chunks.
    add("Vendrel", "#!/bin/sh\n", true, 4);
    add("data/noise.bin", noise, false, 400000);
    add("data/empty.txt", "", false, 1);
    add("data/maps/deep/green.map", std::string(300000, 'g'), false, 65536);
    add("data/copy.bin", noise, false, 400000);  // shares every chunk with noise.bin
  }
  // Cases that start over call TearDown() and SetUp() in turn.
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Appends one item, so its index is the number of earlier calls. With 1500000 bytes and a chunk
  // size of 400000, pieces start at 0, 400000, 800000 and 1200000, the last holding 300000. Empty
  // content gives an item without chunks. The chunk size must be above zero, or the loop would not
  // advance.
  void add(const std::string& path, const std::string& content, bool executable,
           std::size_t chunk_size) {
    Item item;
    item.path = path;
    item.size = content.size();
    item.hash = sha256_hex(content);
    item.executable = executable;
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    for (std::size_t at = 0; at < content.size(); at += chunk_size) {
      std::string piece = content.substr(at, chunk_size);
      std::string wire(libdeflate_zlib_compress_bound(compressor, piece.size()), '\0');
      // The buffer starts at the worst-case size and is cut to the bytes really produced, since
      // both the wire digest and the wire size are taken from it.
      wire.resize(libdeflate_zlib_compress(compressor, piece.data(), piece.size(), wire.data(),
                                           wire.size()));
      Chunk chunk{sha256_hex(piece), piece.size(), sha256_hex(wire), wire.size()};
      // Equal pieces compress to equal bytes and share a name, so a repeat rewrites the same cache
      // file. The temporary stream closes at the end of the statement, leaving the chunk complete
      // on disk.
      std::ofstream(root_ / "chunks" / chunk.wire, std::ios::binary) << wire;
      item.chunks.push_back(chunk);
    }
    libdeflate_free_compressor(compressor);
    package_.files.push_back(item);
  }

  Result<Assembly> assemble(JobProgress& progress) {
    return assemble_build(root_ / "build", package_, root_ / "chunks", progress);
  }

  // Public because the failure cases reach these members through an Assemble&, which a derived
  // test class could not do if they were protected.
  testing::TestFolder temp_;
  fs::path root_;
  Package package_{"1.0.0", "Vendrel", {}};
};

TEST_F(Assemble, writes_every_item_durably_and_the_result_verifies) {
  JobProgress progress;
  auto assembled = assemble(progress);
  ASSERT_TRUE(assembled) << assembled.error().text();
  auto snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::assembling);
  // The copy counts in full although its chunks are shared, and the empty file adds nothing.
  EXPECT_EQ(snapshot.total, 10u + 1500000u + 300000u + 1500000u);
  EXPECT_EQ(snapshot.done, snapshot.total);
  ASSERT_EQ(assembled->items().size(), package_.files.size());
  EXPECT_EQ(assembled->file_of(3), root_ / "build" / "data" / "maps" / "deep" / "green.map");
  EXPECT_EQ(assembled->folders().size(), 3u);  // data, data/maps, data/maps/deep
  ASSERT_TRUE(assembled->make_durable());
  EXPECT_EQ(read_file(root_ / "build" / "data/copy.bin"),
            read_file(root_ / "build" / "data/noise.bin"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "build" / "data/empty.txt"));
  JobProgress check;
  EXPECT_TRUE(verify_build(root_ / "build", package_, check));
#ifndef _WIN32
  EXPECT_NE(fs::status(root_ / "build" / "Vendrel").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(fs::status(root_ / "build" / "data/noise.bin").permissions() & fs::perms::owner_exec,
            fs::perms::none);
#endif
}

TEST_F(Assemble, the_first_failure_in_package_order_is_reported) {
  struct Case {
    const char* what;
    std::function<void(Assemble&)> spoil;
    std::string expected;  // prefix of the error text
  };
  const Case cases[] = {
      {"wrong whole-file hash",
       [](Assemble& t) { t.package_.files[3].hash = std::string(64, '0'); },
       "Bad installed checksum for data/maps/deep/green.map"},
      {"wrong whole-file hash of a file of one chunk",
       [](Assemble& t) {
         // The chunk's own digests stay right, so only the whole-file hash can reveal the
         // mismatch.
         t.add("data/one.txt", "one chunk", false, 65536);
         t.package_.files.back().hash = std::string(64, '0');
       },
       "Bad installed checksum for data/one.txt"},
      {"damaged cached chunk",
       [](Assemble& t) {
         // Chunk 2 holds bytes 800000 to 1199999 of the noise. The copy at index 4 names the same
         // cache file, so this damage reaches both items.
         std::ofstream(t.root_ / "chunks" / t.package_.files[1].chunks[2].wire, std::ios::binary)
             << "not the chunk";
       },
       "Corrupt download"},
      {"earlier item wins",
       [](Assemble& t) {
         // Both items are bad, and the one at index 3 must be reported whichever is finished
         // first.
         t.package_.files[4].hash = std::string(64, '0');
         t.package_.files[3].hash = std::string(64, '1');
       },
       "Bad installed checksum for data/maps/deep/green.map"},
      {"file already there",
       [](Assemble& t) {
         fs::create_directories(t.root_ / "build" / "data");
         // The expected prefix for this case is empty and matches every text, so the case requires
         // only that assembly fails.
         std::ofstream(t.root_ / "build" / "data/empty.txt") << "x";
       },
       ""},
      {"a file where a folder must be",
       [](Assemble& t) {
         fs::create_directories(t.root_ / "build" / "data" / "maps");
         std::ofstream(t.root_ / "build" / "data/maps/deep") << "x";
       },
       "Expected a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    // Setup appends to the package, so without this the items of the previous round, spoiled
    // hashes included, would remain.
    package_.files.clear();
    SetUp();
    c.spoil(*this);
    JobProgress progress;
    auto assembled = assemble(progress);
    ASSERT_FALSE(assembled);
    EXPECT_EQ(assembled.error().text().substr(0, c.expected.size()), c.expected)
        << assembled.error().text();
  }
}

#ifndef _WIN32
// Each folder of the build is looked at once, not each segment for every file: a link at any
// depth is still refused before anything is written through it.
TEST_F(Assemble, a_link_where_a_folder_must_be_is_refused_and_nothing_lands_behind_it) {
  for (const char* linked : {"data", "data/maps", "data/maps/deep"}) {
    SCOPED_TRACE(linked);
    TearDown();
    package_.files.clear();
    SetUp();
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path link = root_ / "build" / linked;
    // Folders above the link are real ones, so the link is met at exactly the depth under test.
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(elsewhere, link);
    JobProgress progress;
    auto assembled = assemble(progress);
    ASSERT_FALSE(assembled);
    EXPECT_EQ(assembled.error().text().substr(0, 12), "Linked path:") << assembled.error().text();
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}
#endif

TEST_F(Assemble, a_stop_ends_assembly) {
  JobProgress progress;
  // Set before assembly starts, so the outcome does not depend on timing.
  progress.stopped = true;
  auto assembled = assemble(progress);
  ASSERT_FALSE(assembled);
  EXPECT_TRUE(assembled.error().is(ErrorKind::stopped));
  EXPECT_EQ(assembled.error().text(), "Stopped");
}

}  // namespace
}  // namespace vendrel
