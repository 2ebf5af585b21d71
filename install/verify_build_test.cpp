/*
 * Exercises verify_build against real files in a temporary folder. The fixture writes a small
 * build and, from the same content, the package that describes it; a test then damages the disk
 * side alone, so the two disagree in one known way. Most checks go through the short overload and
 * compare the error text. The last test uses the overload with a VerifyLog, carrying the log of
 * one pass into the next to see which files are read again.
 */
#include "install/verify_build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "release/sha256.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

class VerifyBuild : public ::testing::Test {
 public:
  void SetUp() override {
    folder_ = temp_.path();
    // A few files in package order, one of them larger than a 256 KiB block, one empty.
    add("Vendrel", std::string(1000, 'v'));
    // 700000 bytes take three reads of the 262144-byte block: two full ones (524288) and a last
    // one of 175712. The fixed seed gives the same content, and so the same hash, on every run.
    std::string big(700000, '\0');
    std::mt19937 random(7);
    for (char& c : big) c = static_cast<char>(random());
    add("data/big.pak", big);
    add("data/empty.txt", "");
    add("data/deep/er/notes.txt", "line\n");
  }
  // Cases that start over call TearDown() and SetUp() in turn.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Takes size and hash from the content itself, so the package entry matches the disk. Calling
  // write() alone afterwards changes the file but not its entry, which is how the tests make
  // damage.
  void add(const std::string& path, const std::string& content) {
    write(path, content);
    Item item;
    item.path = path;
    item.size = content.size();
    item.hash = sha256_hex(content);
    package_.files.push_back(item);
  }
  void write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories((folder_ / path).parent_path());
    std::ofstream(folder_ / path, std::ios::binary | std::ios::trunc) << content;
  }
  std::string verify_text() {
    JobProgress progress;
    auto status = verify_build(folder_, package_, progress);
    return status ? std::string("ok") : status.error().text();
  }

  testing::TestFolder temp_;
  std::filesystem::path folder_;
  Package package_{"1.0.0", "Vendrel", {}};
};

TEST_F(VerifyBuild, intact_build_passes_and_counts_every_byte) {
  write("saves/slot1.sav", "not listed, ignored");
  JobProgress progress;
  ASSERT_TRUE(verify_build(folder_, package_, progress));
  auto snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::verifying);
  // The last term is the 5 bytes of "line\n"; the empty file adds nothing, and neither does the
  // unlisted save.
  EXPECT_EQ(snapshot.total, 1000u + 700000u + 5u);
  EXPECT_EQ(snapshot.done, snapshot.total);
}

TEST_F(VerifyBuild, damage_is_reported_for_the_file_with_its_cause) {
  struct Case {
    const char* what;
    std::function<void(VerifyBuild&)> damage;
    std::string expected;  // a prefix of the error text
  };
  const Case cases[] = {
      {"one byte short", [](VerifyBuild& t) { t.write("data/big.pak", std::string(699999, 'x')); },
       "Damaged file: data/big.pak: Size mismatch"},
      {"one byte changed",
       [](VerifyBuild& t) {
         // Opened for both reading and writing so that the file is not truncated: the size check
         // must pass for the checksum to be what fails. Offset 500000 lies in the second block,
         // past the first 262144 bytes.
         std::fstream f(t.folder_ / "data/big.pak",
                        std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(500000);
         f.put('\x5a');
       },
       "Damaged file: data/big.pak: File checksum mismatch"},
      {"folder in place of a file",
       [](VerifyBuild& t) {
         std::filesystem::remove(t.folder_ / "data/empty.txt");
         std::filesystem::create_directory(t.folder_ / "data/empty.txt");
       },
       "Damaged file: data/empty.txt: Size mismatch"},
      {"missing file",
       [](VerifyBuild& t) { std::filesystem::remove(t.folder_ / "data/deep/er/notes.txt"); },
       "Damaged file: data/deep/er/notes.txt: "},
      {"first failure in package order wins",
       [](VerifyBuild& t) {
         // Both replacements keep the original lengths, so both files fail by checksum. Vendrel is
         // entry 0 and must be the one reported, even if another thread finishes the later file
         // first.
         t.write("data/deep/er/notes.txt", "LINE\n");
         t.write("Vendrel", std::string(1000, 'w'));
       },
       "Damaged file: Vendrel: File checksum mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.damage(*this);
    std::string text = verify_text();
    // Only the prefix is compared, because the missing-file case ends in the operating system's
    // own words.
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
  }
}

TEST_F(VerifyBuild, a_stop_ends_verification) {
  JobProgress progress;
  // Set before the call, so the request also has to survive the reset_progress at its start.
  progress.stopped = true;
  auto status = verify_build(folder_, package_, progress);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(ErrorKind::stopped));
  EXPECT_NE(status.error().text().find("Stopped"), std::string::npos);
}

#ifndef _WIN32
TEST_F(VerifyBuild, a_linked_file_is_refused) {
  std::filesystem::remove(folder_ / "Vendrel");
  // The link leads to a file that exists, so the refusal is about the link itself and not a
  // missing target.
  std::filesystem::create_symlink(folder_ / "data/big.pak", folder_ / "Vendrel");
  std::string text = verify_text();
  EXPECT_EQ(text.rfind("Damaged file: Vendrel: Linked path: ", 0), 0u) << text;
}
#endif

TEST_F(VerifyBuild, a_file_that_still_looks_as_recorded_is_not_read_before_play) {
  // A record made now (nothing to wait for) of every file as it is.
  VerifyLog first;
  // With the default of 2 s, the files SetUp wrote a moment ago would pass but leave no record,
  // and the loop below would fail.
  first.settle_time = std::chrono::nanoseconds(0);
  JobProgress progress;
  ASSERT_TRUE(verify_build(folder_, package_, progress, first, Rehash::every_file));
  for (std::size_t i = 0; i < package_.files.size(); ++i) {
    SCOPED_TRACE(package_.files[i].path);
    ASSERT_TRUE(first.seen[i]);
    EXPECT_EQ(first.seen[i]->size, package_.files[i].size);
  }

  // Damaged on disk; only its record tells whether it is read again.
  write("data/big.pak", std::string(700000, 'x'));
  // The damaged file is still 700000 bytes long, so size alone cannot give it away.
  auto damaged = platform::identify_file(folder_ / "data/big.pak");
  ASSERT_TRUE(damaged);
  struct Case {
    const char* what;
    std::optional<platform::FileIdentity> recorded;
    Rehash rehash;
    bool passes;
  };
  const Case cases[] = {
      {"recorded before the damage", first.seen[1], Rehash::changed_files, false},
      {"no record", std::nullopt, Rehash::changed_files, false},
      // A record that matches is trusted before Play: this is the read that is saved.
      {"a record of the damaged file", *damaged, Rehash::changed_files, true},
      {"the player's check reads it anyway", *damaged, Rehash::every_file, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerifyLog log = first;
    // Entries left set from the first pass would be taken as good before any record is compared.
    // Once cleared, the log is sized again with zeros.
    log.good.clear();
    log.seen[1] = c.recorded;
    Status status = verify_build(folder_, package_, progress, log, c.rehash);
    EXPECT_EQ(static_cast<bool>(status), c.passes);
    if (!status) {
      EXPECT_EQ(status.error().text(), "Damaged file: data/big.pak: File checksum mismatch");
    }
  }

  // Just written: its times may not yet move with a write in the same clock tick, so no record.
  VerifyLog fresh;
  fresh.good = {0, 1, 0, 0};  // the damaged file, taken as good for this pass
  // The same content again: the hash still matches, but the change time is now well within the
  // default settle time.
  write("data/deep/er/notes.txt", "line\n");
  ASSERT_TRUE(verify_build(folder_, package_, progress, fresh, Rehash::every_file));
  EXPECT_FALSE(fresh.seen[3]);
}

}  // namespace
}  // namespace vendrel
