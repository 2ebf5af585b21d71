// Collection, uninstall and rollback on a store laid out by hand: build folders with signed
// release documents written here, no service needed, so both editions run these.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "install/collect.h"
#include "install/fingerprint.h"
#include "install/rollback.h"
#include "install/uninstall.h"
#include "release/sha256.h"
#include "testing/files.h"
#include "testing/signing_keys.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// Every entry under `folder`, '/'-separated and sorted.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> entries;
  // Lets a test ask about a folder that is gone; the iterator below would throw.
  if (!fs::exists(folder)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    entries.push_back(fs::relative(entry.path(), folder).generic_string());
  // Directory iteration has no set order, so the lists could not be compared unsorted.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// One entry of a release's file list. The content is described as a single chunk, so the chunk's
// hash and size equal the file's; an empty file gets an empty chunk list. The path goes in
// unescaped and must not need JSON escaping.
std::string item_json(const std::string& path, const std::string& content, bool executable) {
  const std::string digest = sha256_hex(content);
  std::string chunks;
  if (!content.empty())
    chunks = R"({"hash":")" + digest + R"(","size":)" + std::to_string(content.size()) +
             R"(,"wire":")" + std::string(64, 'a') + R"(","bytes":)" +
             std::to_string(content.size()) + "}";
  return R"({"path":")" + path + R"(","size":)" + std::to_string(content.size()) + R"(,"hash":")" +
         digest + R"(","executable":)" + (executable ? "true" : "false") + R"(,"chunks":[)" +
         chunks + "]}";
}

// Each test starts with new signing keys, the trust values that match them and a store holding an
// empty chunks folder. make_build may be called again for a name whose build was removed.
class StoreLayout : public ::testing::Test {
 public:
  void SetUp() override {
    keys_ = testing::generate_signing_keys();
    trust_ = keys_.trust();
    // A level below the test folder, so that uninstall can remove the store folder itself.
    store_ = folder_.path() / ".vendrel";
    fs::create_directories(store_ / "chunks");
  }

  // The game's files as each build holds them; the entry comes first.
  std::map<std::string, std::string> game_files(const std::string& flavour) const {
    // The flavour is part of every file's content, so builds of different flavours share no file
    // hash.
    return {{trust_.game_entry, "entry " + flavour},
            {"data/course.txt", "holes " + flavour},
            {"data/maps/green.map", std::string(3000, 'g') + flavour}};
  }

  // A build folder holding `files` and a release.json that lists them, signed.
  void make_build(const std::string& name, std::uint64_t sequence, const std::string& flavour) {
    const fs::path folder = store_ / name;
    std::string items;
    // The file on disk and its entry in the release come from the same content, so the hashes
    // match until a test changes something.
    for (const auto& [path, content] : game_files(flavour)) {
      write_file(folder / path, content);
      if (!items.empty()) items += ",";
      items += item_json(path, content, path == trust_.game_entry);
    }
    // Listed in the document only; no launcher file is written to the build folder.
    const std::string launcher = item_json(trust_.launcher_entry, "launcher", true);
    // The sequence is used twice: 2 gives "sequence":2 and the game version 1.0.2.
    const std::string document =
        R"({"schema":1,"sequence":)" + std::to_string(sequence) +
        R"(,"protocol":1,"platforms":{")" + trust_.platform + R"(":{"game":{"version":"1.0.)" +
        std::to_string(sequence) + R"(","entry":")" + trust_.game_entry + R"(","files":[)" + items +
        R"(]},"launcher":{"version":"1.9.0","entry":")" + trust_.launcher_entry + R"(","files":[)" +
        launcher + R"(]}}},"notes":{"version":"1","en":"e","de":"d"}})";
    auto envelope = keys_.sign_envelope(document);
    // ASSERT_TRUE leaves the function it stands in, which is why this helper returns void;
    // release.json is written only after signing worked.
    ASSERT_TRUE(envelope) << envelope.error().text();
    write_file(folder / "release.json", *envelope);
  }

  testing::TestFolder folder_;
  testing::TestSigningKeys keys_;
  ReleaseTrust trust_;
  fs::path store_;
};

const std::string build_a = "build-AAAAAAAAAAAAAAAA";
const std::string build_b = "build-BBBBBBBBBBBBBBBB";
const std::string build_c = "build-CCCCCCCCCCCCCCCC";

TEST_F(StoreLayout, collection_keeps_active_and_previous_and_what_the_release_does_not_list) {
  make_build(build_a, 1, "a");
  make_build(build_b, 2, "b");
  make_build(build_c, 3, "c");
  // The release does not list this save, so it must outlive the files around it.
  write_file(store_ / build_a / "data/maps/saves/slot1.sav", "two under par");
  // Named like builds, but nothing proves they are: a broken release.json, none at all.
  write_file(store_ / "build-DDDDDDDDDDDDDDDD" / "release.json", "{}");
  fs::create_directories(store_ / "build-EEEEEEEEEEEEEEEE");
  write_file(store_ / "build-FFFFFFFFFFFFFFFF" / "game.log", "log");

  // Build a is in neither slot, so it is the only properly signed build that may go.
  ASSERT_TRUE(collect_stale_builds(store_, Slots{build_c, build_b, std::nullopt}, trust_));
  // The three listed files and release.json are gone; data and data/maps remain only because the
  // save lies below them.
  EXPECT_EQ(tree(store_ / build_a),
            (std::vector<std::string>{"data", "data/maps", "data/maps/saves",
                                      "data/maps/saves/slot1.sav"}));
  // Six entries make a whole build: three game files, release.json and the folders data and
  // data/maps.
  EXPECT_EQ(tree(store_ / build_b).size(), 6u);
  EXPECT_EQ(tree(store_ / build_c).size(), 6u);
  EXPECT_TRUE(fs::exists(store_ / "build-DDDDDDDDDDDDDDDD" / "release.json"));
  EXPECT_TRUE(fs::exists(store_ / "build-EEEEEEEEEEEEEEEE"));

  // What an install cut off before its release.json leaves: an empty folder, or one holding
  // an unfinished safe-write file. A folder with anything else stays.
  write_file(store_ / "build-GGGGGGGGGGGGGGGG" / ".tmpAb12Cd", "partial");
  // Runs after the checks above because it takes the empty folder that collection left alone. It
  // is given no trust values and judges a folder by what it contains.
  remove_abandoned_builds(store_, Slots{build_c, build_b, std::nullopt});
  EXPECT_FALSE(fs::exists(store_ / "build-EEEEEEEEEEEEEEEE"));
  EXPECT_FALSE(fs::exists(store_ / "build-GGGGGGGGGGGGGGGG"));
  EXPECT_TRUE(fs::exists(store_ / "build-FFFFFFFFFFFFFFFF" / "game.log"));
  EXPECT_TRUE(fs::exists(store_ / "build-DDDDDDDDDDDDDDDD" / "release.json"));
  EXPECT_TRUE(fs::exists(store_ / build_c));
}

TEST_F(StoreLayout, collection_without_keep_removes_every_build) {
  make_build(build_a, 1, "a");
  make_build(build_b, 2, "b");
  // With nullopt no slot protects a build, so even the newest one goes.
  ASSERT_TRUE(collect_stale_builds(store_, std::nullopt, trust_));
  EXPECT_FALSE(fs::exists(store_ / build_a));
  EXPECT_FALSE(fs::exists(store_ / build_b));
}

TEST_F(StoreLayout, tidying_removes_what_crashes_left_also_with_nothing_active) {
  // A first install killed during assembly: a whole build with its release.json, no record.
  // Killed safe writes: one beside installed.json, one beside a build's release.json.
  make_build(build_a, 1, "a");
  write_file(store_ / build_a / ".tmpQw3rTy", "half a release.json");
  write_file(store_ / ".tmpZx9Cv8", "half an installed.json");
  // Not the store's: a player's file named almost like a leftover, and a folder of that form.
  write_file(store_ / ".tmpnotes.txt", "keep");
  // Six characters follow ".tmp", as in the real leftovers, so only being a folder sets it apart.
  fs::create_directories(store_ / ".tmpFolder");

  struct Case {
    const char* what;
    std::optional<Slots> keep;
  };
  // In the second case build c was never made: a record that points at nothing must not stop the
  // tidying, and build a is in neither of its slots.
  const Case cases[] = {{"no installed.json", std::nullopt},
                        {"a record whose active build is gone", Slots{build_c, std::nullopt, {}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The round before removed build a, so each round lays it out again. The two leftover files
    // are not put back; the first round deals with them.
    make_build(build_a, 1, "a");
    write_file(store_ / (build_a + ".seen"), "vendrel-seen 1\n");
    tidy_store(store_, c.keep, trust_);
    // Comparing the whole tree also shows that the .seen file went with its build and that chunks
    // stays.
    EXPECT_EQ(tree(store_), (std::vector<std::string>{".tmpFolder", ".tmpnotes.txt", "chunks"}));
  }

  // Uninstall tidies too, so the store folder itself goes.
  make_build(build_b, 2, "b");
  write_file(store_ / ".tmpAaBbCc", "half an installed.json");
  // The store's own notes about its builds go with them.
  write_file(store_ / (build_b + ".seen"), "vendrel-seen 1\n");
  write_file(store_ / "clean-run", std::string(64, 'a') + "\n");
  // Tidying spares these two, and either one would keep the store folder from being empty.
  fs::remove(store_ / ".tmpnotes.txt");
  fs::remove(store_ / ".tmpFolder");
  ASSERT_TRUE(uninstall(store_, trust_));
  EXPECT_FALSE(fs::exists(store_));
}

TEST_F(StoreLayout, uninstall_removes_what_the_store_made_and_nothing_else) {
  make_build(build_a, 1, "a");
  make_build(build_b, 2, "b");
  write_file(store_ / "installed.json", R"({"active":")" + build_b + R"("})");
  write_file(store_ / "chunks" / std::string(64, 'e'), "chunk");
  // A partly fetched chunk has the 64-digit name plus ".part", 69 bytes in all.
  write_file(store_ / "chunks" / (std::string(64, 'f') + ".part"), "part");
  write_file(store_ / build_b / "data/saves/slot1.sav", "save");

  ASSERT_TRUE(uninstall(store_, trust_));
  const std::vector<std::string> left = tree(store_);
  // Uninstall succeeds although the save holds build b's folders in place; the chunks folder and
  // installed.json are gone.
  EXPECT_EQ(left, (std::vector<std::string>{build_b, build_b + "/data", build_b + "/data/saves",
                                            build_b + "/data/saves/slot1.sav"}));

  write_file(store_ / "chunks" / "readme.txt", "the player's note");
  // Right length and hexadecimal, but chunk names are lower case only.
  write_file(store_ / "chunks" / std::string(64, 'A'), "upper case: not a chunk name");
  ASSERT_TRUE(uninstall(store_, trust_));
  EXPECT_EQ(read_file(store_ / "chunks" / "readme.txt"), "the player's note");
  EXPECT_TRUE(fs::exists(store_ / "chunks" / std::string(64, 'A')));

  // With the foreign files out of the way, nothing keeps the store folder from being removed.
  fs::remove_all(store_ / build_b);
  fs::remove_all(store_ / "chunks");
  ASSERT_TRUE(uninstall(store_, trust_));
  EXPECT_FALSE(fs::exists(store_));
  EXPECT_TRUE(uninstall(store_, trust_));  // nothing there: success at once
}

TEST_F(StoreLayout, rollback_switches_to_a_verified_previous_and_records_the_refusal) {
  make_build(build_a, 1, "a");
  make_build(build_b, 2, "b");
  ASSERT_TRUE(save_slots(Slots{build_b, std::nullopt, std::nullopt}, store_));
  // Build b is the one that failed; it is loaded once and used for both rollbacks.
  auto failed = load_installed(store_, trust_);
  ASSERT_TRUE(failed) << failed.error().text();

  const std::string alone = read_file(store_ / "installed.json");
  // There is no previous build to switch to, so rollback reports success and leaves the record as
  // it was, byte for byte.
  ASSERT_TRUE(rollback(store_, *failed, trust_));
  EXPECT_EQ(read_file(store_ / "installed.json"), alone);

  ASSERT_TRUE(save_slots(Slots{build_b, build_a, std::nullopt}, store_));
  ASSERT_TRUE(rollback(store_, *failed, trust_));
  auto slots = load_slots(store_);
  ASSERT_TRUE(slots);
  // Build a moves from previous to active, previous becomes empty, and the fingerprint of build
  // b's package is kept as rejected.
  EXPECT_EQ(*slots, (Slots{build_a, std::nullopt, package_fingerprint(failed->game())}));
  // Build b is in neither slot now, yet its files remain: rollback changes the record and does not
  // delete the build.
  EXPECT_TRUE(fs::exists(store_ / build_b / "release.json"));
}

}  // namespace
}  // namespace vendrel
