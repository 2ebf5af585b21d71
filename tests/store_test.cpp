// The installation store against a real update service: install, update, stop, verify,
// collection, rollback and uninstall, each checked on the files the player ends up with; also
// in a library folder deeper than the 260 characters the plain form of a Win32 path stops at.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "install/collect.h"
#include "install/download_estimate.h"
#include "install/fingerprint.h"
#include "install/install_release.h"
#include "install/rollback.h"
#include "install/seen_record.h"
#include "install/slots.h"
#include "install/uninstall.h"
#include "install/verify_build.h"
#include "platform/file.h"
#include "platform/file_link.h"
#include "platform/folder_entries.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "release/sha256.h"
#include "testing/files.h"
#include "tests/store_fixture.h"
#include "tests/store_test_fixture.h"
#include "transfer/download_plan.h"

namespace vendrel::testing {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

GameFiles small_game(std::uint32_t seed) {
  return {
      {"data/terrain.pak", incompressible(3 * 1024 * 1024 + 17, seed)},
      {"data/course.txt", text_like(900 * 1024, seed)},
      {"data/empty.cfg", ""},
      {"Vendrel_Data/maps/green.map", incompressible(70000, seed + 1)},
  };
}

// Five folder names of 51 characters, drawn afresh each run, under the test's own folder.
fs::path deep_library_folder(const fs::path& root) {
  fs::path library = root;
  for (int level = 1; level <= 5; ++level)
    library /= "segment0" + std::to_string(level) + "_" + platform::random_alphanumeric(41);
  return library / "Vendrel Game";
}

GameFiles deep_game(std::uint32_t seed) {
  return {
      {"Vendrel_Data/StreamingAssets/Courses/Highlands/terrain_heightfield.pak",
       incompressible(600 * 1024 + 3, seed)},
      {"Vendrel_Data/StreamingAssets/Courses/Highlands/course_description.txt",
       text_like(200 * 1024, seed)},
      {"Vendrel_Data/Managed/settings.cfg", "shadows=high\n"},
  };
}

platform::PathKind kind_of(const fs::path& path) {
  auto attributes = platform::read_own_attributes(path);
  EXPECT_TRUE(attributes) << attributes.error().text();
  return attributes ? attributes->kind : platform::PathKind::other;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  auto listed = platform::list_folder(folder);
  EXPECT_TRUE(listed) << listed.error().text();
  if (listed)
    for (const auto& name : *listed) names.push_back(path_text(name));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> builds_in(const fs::path& store) {
  std::vector<std::string> builds;
  for (const std::string& name : names_in(store))
    if (is_build_slot_name(name)) builds.push_back(name);
  return builds;
}

// The fixture's store moved into a library folder of that depth; returns the library folder.
fs::path use_deep_library(StoreFixture& fixture) {
  const fs::path library = deep_library_folder(fixture.root());
  fixture.use_library(library);
  return library;
}

std::string slot_of(const InstalledBuild& build) { return path_text(build.folder.filename()); }

class Store : public StoreTest {
 protected:
  VerifiedRelease publish(const GameFiles& files) {
    auto release = f().publish(files);
    EXPECT_TRUE(release) << release.error().text();
    return release ? std::move(*release) : VerifiedRelease{};
  }
  InstalledBuild install(const VerifiedRelease& release) {
    auto installed = f().install(release);
    EXPECT_TRUE(installed) << installed.error().text();
    return installed ? std::move(*installed) : InstalledBuild{};
  }
  Slots slots() {
    auto slots = load_slots(f().store());
    EXPECT_TRUE(slots) << slots.error().text();
    return slots ? *slots : Slots{};
  }
  void expect_files(const fs::path& folder, const GameFiles& files) {
    for (const auto& [path, content] : files) {
      SCOPED_TRACE(path);
      EXPECT_EQ(sha256_hex(read_file(folder / package_file_path(path))), sha256_hex(content));
    }
  }
};

TEST_F(Store, fresh_install_makes_one_active_build_with_the_package_files) {
  GameFiles files = small_game(1);
  VerifiedRelease release = publish(files);
  InstalledBuild installed = install(release);

  Slots record = slots();
  EXPECT_EQ(record.previous, std::nullopt);
  EXPECT_EQ(record.rejected, std::nullopt);
  EXPECT_EQ(f().build_folders(), std::vector<std::string>{record.active});
  EXPECT_EQ(installed.folder, f().store() / record.active);
  EXPECT_EQ(read_file(installed.folder / "release.json"), release.raw);
  EXPECT_EQ(read_file(f().store() / "installed.json"),
            R"({"active":")" + record.active + R"(","previous":null,"rejected":null})");
  expect_files(installed.folder, files);

  auto loaded = load_installed(f().store(), f().trust());
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->release.raw, release.raw);
  JobProgress progress;
  EXPECT_TRUE(verify_build(loaded->folder, loaded->game(), progress));
#ifndef _WIN32
  // The platform's form of the executable flag: the entry may be started, data files not.
  auto exec = fs::perms::owner_exec;
  EXPECT_NE(fs::status(installed.folder / f().trust().game_entry).permissions() & exec,
            fs::perms::none);
  EXPECT_EQ(fs::status(installed.folder / "data/course.txt").permissions() & exec, fs::perms::none);
#endif
}

// Copies of one file give the publisher's workers the same chunks at the same moment; the
// copy that comes second must not fail on the first one being open (Windows).
TEST_F(Store, a_release_with_many_copies_of_one_file_and_non_ascii_names_publishes_and_installs) {
  GameFiles files;
  const std::string shared = incompressible(300000, 7);
  for (int copy = 0; copy < 24; ++copy) files["copies/" + std::to_string(copy) + ".bin"] = shared;
  // And names beyond ASCII, which Windows keeps in UTF-16.
  files["Grün/Übung ß.txt"] = "Übung";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    files["round.txt"] = std::to_string(round);
    VerifiedRelease release = publish(files);
    expect_files(install(release).folder, files);
  }
}

TEST_F(Store, installing_the_same_release_again_keeps_the_first_as_previous_and_collects_older) {
  VerifiedRelease release = publish(small_game(2));
  InstalledBuild first = install(release);
  InstalledBuild second = install(release);
  Slots after_second = slots();
  EXPECT_EQ(after_second.active, second.folder.filename().string());
  EXPECT_EQ(after_second.previous, first.folder.filename().string());
  EXPECT_NE(first.folder, second.folder);

  InstalledBuild third = install(release);
  Slots after_third = slots();
  EXPECT_EQ(after_third.active, third.folder.filename().string());
  EXPECT_EQ(after_third.previous, second.folder.filename().string());
  EXPECT_FALSE(fs::exists(first.folder));
  std::vector<std::string> expected = {after_third.active, *after_third.previous};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(f().build_folders(), expected);
}

TEST_F(Store, an_update_downloads_only_the_chunks_of_the_files_it_writes_that_the_cache_lacks) {
  GameFiles files = small_game(3);
  VerifiedRelease old_release = publish(files);
  install(old_release);
  // A complete build holds its package: the cache keeps no second copy of it.
  std::vector<std::string> cached_after_install;
  for (const auto& entry : fs::directory_iterator(f().store() / "chunks"))
    cached_after_install.push_back(entry.path().filename().string());
  EXPECT_EQ(cached_after_install, std::vector<std::string>{});

  files["data/terrain.pak"] = incompressible(2 * 1024 * 1024, 99);
  VerifiedRelease new_release = publish(files);
  // What changed: the terrain, and the entry the fixture writes anew for every release.
  std::set<std::string> old_hashes;
  for (const Item& item : old_release.artifacts.game.files) old_hashes.insert(item.hash);
  std::set<std::string> changed_wires;
  const Item* changed = nullptr;
  for (const Item& item : new_release.artifacts.game.files) {
    if (old_hashes.count(item.hash)) continue;
    for (const Chunk& chunk : item.chunks) changed_wires.insert(chunk.wire);
    if (item.path == "data/terrain.pak") changed = &item;
  }
  ASSERT_NE(changed, nullptr);
  ASSERT_GT(changed->chunks.size(), 1u);
  // The unchanged files come from the old build, so the service need not serve their chunks;
  // one chunk of the changed file is in the cache already (an earlier run left it) and is not
  // asked for either.
  const Chunk& kept = changed->chunks.front();
  fs::copy_file(f().service_folder() / "chunks" / kept.wire, f().store() / "chunks" / kept.wire);
  std::uint64_t missing_bytes = 0;
  std::set<std::string> counted;
  for (const Item& item : new_release.artifacts.game.files)
    for (const Chunk& chunk : item.chunks) {
      if (!changed_wires.count(chunk.wire) || chunk.wire == kept.wire)
        fs::remove(f().service_folder() / "chunks" / chunk.wire);
      else if (counted.insert(chunk.wire).second)
        missing_bytes += chunk.bytes;
    }
  ASSERT_GT(missing_bytes, 0u);

  JobProgress progress;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> download_total{0};
  std::thread watcher([&] {
    while (!done) {
      auto snapshot = progress.snapshot();
      if (snapshot.phase == TransferPhase::downloading) download_total = snapshot.total;
      std::this_thread::yield();
    }
  });
  auto installed = f().install(new_release, progress);
  done = true;
  watcher.join();
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(download_total.load(), missing_bytes);
  expect_files(installed->folder, files);
  EXPECT_FALSE(fs::exists(f().store() / "chunks" / kept.wire));
}

// The identity of a build's file, for telling a shared file from a copy.
platform::FileIdentity identity_of(const fs::path& folder, const std::string& path) {
  auto identity = platform::identify_file(folder / package_file_path(path));
  EXPECT_TRUE(identity) << identity.error().text();
  return identity ? *identity : platform::FileIdentity{};
}

TEST_F(Store, an_update_shares_the_unchanged_files_with_the_build_before) {
  GameFiles files = small_game(4);
  const InstalledBuild first = install(publish(files));
  files["data/terrain.pak"] = incompressible(2 * 1024 * 1024, 98);
  // The same content under a new name is shared too.
  files["data/copy-of-green.map"] = files["Vendrel_Data/maps/green.map"];
  const InstalledBuild second = install(publish(files));
  expect_files(second.folder, files);

  const auto shared = identity_of(first.folder, "Vendrel_Data/maps/green.map");
  if (shared.links < 2) GTEST_SKIP() << "the test volume cannot hold hard links";
  EXPECT_EQ(identity_of(second.folder, "Vendrel_Data/maps/green.map"), shared);
  EXPECT_EQ(identity_of(second.folder, "data/copy-of-green.map"), shared);
  EXPECT_EQ(identity_of(second.folder, "data/course.txt"),
            identity_of(first.folder, "data/course.txt"));
  EXPECT_NE(identity_of(second.folder, "data/terrain.pak").file,
            identity_of(first.folder, "data/terrain.pak").file);

  // Both stay whole builds: each verifies, a rollback lands on a complete first build, and
  // collecting one leaves the other's files.
  JobProgress progress;
  EXPECT_TRUE(verify_build(first.folder, first.game(), progress));
  EXPECT_TRUE(verify_build(second.folder, second.game(), progress));
  ASSERT_TRUE(rollback(f().store(), second, f().trust()));
  auto back = load_installed(f().store(), f().trust());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->folder, first.folder);
  ASSERT_TRUE(collect_stale_builds(f().store(), slots(), f().trust()));
  EXPECT_FALSE(fs::exists(second.folder));
  EXPECT_TRUE(verify_build(first.folder, first.game(), progress));
  EXPECT_EQ(identity_of(first.folder, "Vendrel_Data/maps/green.map").links, 1u);
}

// Writes `text` over the file's bytes from `offset` on, neither replacing nor cutting the file:
// damage as a disk or a program that writes into it leaves it.
void write_in_place(const fs::path& path, std::streamoff offset, std::string_view text) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// What the service sent for chunks since `from` (an index into its log).
struct ChunkTraffic {
  std::set<std::string> wires;
  std::uint64_t bytes = 0;
};
ChunkTraffic chunk_traffic(const LocalService& service, std::size_t from) {
  ChunkTraffic traffic;
  const auto served = service.requests();
  for (std::size_t i = from; i < served.size(); ++i) {
    if (!served[i].target.starts_with("/chunks/")) continue;
    traffic.wires.insert(served[i].target.substr(8));
    traffic.bytes += served[i].body_bytes;
  }
  return traffic;
}

// The chunks of `next` that `before` does not have, by wire digest, and their bytes.
ChunkTraffic new_chunks(const Package& before, const Package& next) {
  std::set<std::string> had;
  for (const Item& item : before.files)
    for (const Chunk& chunk : item.chunks) had.insert(chunk.wire);
  ChunkTraffic fresh;
  for (const Item& item : next.files)
    for (const Chunk& chunk : item.chunks)
      if (!had.contains(chunk.wire) && fresh.wires.insert(chunk.wire).second)
        fresh.bytes += chunk.bytes;
  return fresh;
}

// A patch costs what changed: the chunks of an edited large file that the installed build
// already holds are read from it, whether the edit overwrites, inserts or the file moved.
TEST_F(Store, an_update_fetches_only_the_chunks_the_installed_builds_lack) {
  GameFiles files = small_game(40);
  const std::string pack = incompressible(6 << 20, 41);
  files["data/pack1.bin"] = pack;
  files["data/pack2.bin"] = incompressible(3 << 20, 42);
  const VerifiedRelease first_release = publish(files);
  const InstalledBuild first = install(first_release);

  GameFiles next = files;
  next["data/pack1.bin"] =
      pack.substr(0, 3 << 20) + incompressible(100000, 43) + pack.substr(3 << 20);
  next["data/pack2.bin"][1 << 20] ^= 0x5a;
  // A file moved, with a small change: its other chunks come from its old place.
  next["maps/pack2-moved.bin"] = next["data/pack2.bin"];
  next["maps/pack2-moved.bin"][2 << 20] ^= 0x33;
  next.erase("data/pack2.bin");
  const VerifiedRelease second_release = publish(next);

  const std::size_t before = f().service().requests().size();
  const InstalledBuild second = install(second_release);
  expect_files(second.folder, next);
  const ChunkTraffic fetched = chunk_traffic(f().service(), before);
  const ChunkTraffic lacking = new_chunks(first.game(), second.game());
  for (const std::string& wire : fetched.wires) EXPECT_TRUE(lacking.wires.contains(wire)) << wire;
  EXPECT_LE(fetched.bytes, lacking.bytes);
  // Far less than the edited files themselves.
  EXPECT_LT(fetched.bytes, std::uint64_t{3} << 20);
}

TEST_F(Store, the_download_offered_is_what_the_install_would_still_fetch) {
  GameFiles files = small_game(48);
  files["data/pack1.bin"] = incompressible(4 << 20, 49);
  const VerifiedRelease first_release = publish(files);
  std::uint64_t everything = 0;
  for (const Chunk& chunk : needed_chunks(first_release.artifacts.game)) everything += chunk.bytes;
  EXPECT_EQ(estimate_download(f().store(), first_release.artifacts.game, f().trust()), everything);

  const InstalledBuild first = install(first_release);
  files["data/pack1.bin"][2 << 20] ^= 0x11;
  const VerifiedRelease second_release = publish(files);
  const ChunkTraffic lacking = new_chunks(first.game(), second_release.artifacts.game);
  // The flip's chunk, and the next one where the cut moved with it.
  ASSERT_LE(lacking.wires.size(), 2u);
  EXPECT_EQ(estimate_download(f().store(), second_release.artifacts.game, f().trust()),
            lacking.bytes);
}

TEST_F(Store, a_repair_fetches_only_the_damaged_chunks) {
  GameFiles files = small_game(44);
  files["data/pack1.bin"] = incompressible(8 << 20, 45);
  const VerifiedRelease release = publish(files);
  const InstalledBuild installed = install(release);
  write_in_place(installed.folder / "data/pack1.bin", 5 << 20, "flip");
  const std::size_t before = f().service().requests().size();
  JobProgress progress;
  auto repaired = f().install(release, progress, OldActive::is_replaced);
  ASSERT_TRUE(repaired) << repaired.error().text();
  expect_files(repaired->folder, files);
  const ChunkTraffic fetched = chunk_traffic(f().service(), before);
  ASSERT_EQ(fetched.wires.size(), 1u);
  const Item* pack = nullptr;
  for (const Item& item : release.artifacts.game.files)
    if (item.path == "data/pack1.bin") pack = &item;
  ASSERT_NE(pack, nullptr);
  std::uint64_t offset = 0;
  for (const Chunk& chunk : pack->chunks) {
    if (offset <= (5u << 20) && (5u << 20) < offset + chunk.size) {
      EXPECT_TRUE(fetched.wires.contains(chunk.wire));
    }
    offset += chunk.size;
  }
}

// The first Play after an install, an update or a repair reads nothing: the new build's record
// vouches for every file, written, shared or mended.
TEST_F(Store, the_seen_record_vouches_for_the_whole_new_build) {
  GameFiles files = small_game(46);
  files["data/pack1.bin"] = incompressible(2 << 20, 47);
  install(publish(files));
  files["data/course.txt"] += "changed\n";
  const VerifiedRelease release = publish(files);
  const InstalledBuild second = install(release);
  const SeenFiles second_seen =
      load_seen_record(f().store(), second.folder.filename().string(), second.game());
  write_in_place(second.folder / "data/pack1.bin", 0, "flip");
  JobProgress progress;
  auto repaired = f().install(release, progress, OldActive::is_replaced);
  ASSERT_TRUE(repaired) << repaired.error().text();
  const SeenFiles repaired_seen =
      load_seen_record(f().store(), repaired->folder.filename().string(), repaired->game());
  // The update's record, written before the repair replaced its build, and the repair's.
  const std::pair<const SeenFiles*, const InstalledBuild*> records[] = {
      {&second_seen, &second}, {&repaired_seen, &*repaired}};
  for (const auto& [seen, build] : records) {
    SCOPED_TRACE(build->folder.filename().string());
    ASSERT_EQ(seen->size(), build->game().files.size());
    for (std::size_t i = 0; i < seen->size(); ++i)
      EXPECT_TRUE((*seen)[i]) << build->game().files[i].path;
  }
}

// What a repair killed after it had written a damaged file anew leaves: an unfinished build
// holding that new file. The next repair takes it instead of fetching it again, even though
// the old build still holds a file of that name to share.
TEST_F(Store, a_repair_goes_on_from_the_files_a_killed_one_wrote) {
  GameFiles files = small_game(50);
  files["data/pack1.bin"] = incompressible(3 << 20, 51);
  const VerifiedRelease release = publish(files);
  const InstalledBuild installed = install(release);
  write_in_place(installed.folder / "data/pack1.bin", 1 << 20, "flip");
  const fs::path unfinished = f().store() / "build-KiLLeDRePAiR0001";
  fs::create_directories(unfinished / "data");
  fs::copy_file(installed.folder / "release.json", unfinished / "release.json");
  write_file(unfinished / "data/pack1.bin", files["data/pack1.bin"]);
  // The service can no longer serve the file: only what the killed repair wrote can mend it.
  for (const Item& item : release.artifacts.game.files)
    if (item.path == "data/pack1.bin")
      for (const Chunk& chunk : item.chunks)
        fs::remove(f().service_folder() / "chunks" / chunk.wire);

  JobProgress progress;
  auto repaired = f().install(release, progress, OldActive::is_replaced);
  ASSERT_TRUE(repaired) << repaired.error().text();
  expect_files(repaired->folder, files);
  EXPECT_FALSE(fs::exists(unfinished));
}

TEST_F(Store, a_repair_writes_a_new_file_for_a_damaged_shared_one) {
  GameFiles files = small_game(5);
  const InstalledBuild first = install(publish(files));
  files["data/course.txt"] = text_like(800 * 1024, 77);
  const VerifiedRelease release = publish(files);
  const InstalledBuild second = install(release);
  if (identity_of(second.folder, "data/terrain.pak").links < 2)
    GTEST_SKIP() << "the test volume cannot hold hard links";

  struct Case {
    const char* how;
    std::string damaged;
    bool in_place;
    std::string still_shared;
  };
  // A tool that writes a new file in place of the old name leaves the first build's copy
  // alone; one that writes into the shared file damages both names.
  const Case cases[] = {{"replaced", "Vendrel_Data/maps/green.map", false, "data/terrain.pak"},
                        {"written in place", "data/terrain.pak", true, "data/empty.cfg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto active = load_installed(f().store(), f().trust());
    ASSERT_TRUE(active) << active.error().text();
    const fs::path path = active->folder / package_file_path(c.damaged);
    if (!c.in_place) fs::remove(path);
    {
      std::fstream out(
          path, std::ios::binary | std::ios::out | (c.in_place ? std::ios::in : std::ios::trunc));
      out << "damage";
    }
    JobProgress progress;
    ASSERT_FALSE(verify_build(active->folder, active->game(), progress));

    auto repaired = f().install(release, progress, OldActive::is_replaced);
    ASSERT_TRUE(repaired) << repaired.error().text();
    expect_files(repaired->folder, files);
    EXPECT_EQ(identity_of(repaired->folder, c.damaged).links, 1u);
    EXPECT_EQ(slots().previous, first.folder.filename().string());
    EXPECT_FALSE(fs::exists(active->folder));
    // The fallback shared the damaged file when it was written in place; the repair mends it
    // too, so a later rollback finds it whole.
    EXPECT_TRUE(verify_build(first.folder, first.game(), progress));
    // The files that were fine are still shared.
    EXPECT_EQ(identity_of(repaired->folder, c.still_shared),
              identity_of(first.folder, c.still_shared));
  }
}

// Holds the install at the given phase (paused), then stops it there.
Result<InstalledBuild> install_stopped_at(StoreFixture& f, const VerifiedRelease& release,
                                          TransferPhase phase, TransferPhase& seen) {
  JobProgress progress;
  progress.limit_mib = 4;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      auto snapshot = progress.snapshot();
      if (snapshot.phase == phase && snapshot.done > 0) {
        progress.paused = true;
        seen = progress.snapshot().phase;
        progress.stopped = true;
        return;
      }
      std::this_thread::yield();
    }
  });
  auto result = f.install(release, progress);
  done = true;
  watcher.join();
  return result;
}

TEST_F(Store, a_stop_during_download_or_assembly_leaves_the_slots_and_no_new_build) {
  GameFiles files = small_game(4);
  install(publish(files));
  const Slots before = slots();
  const std::vector<std::string> builds_before = f().build_folders();

  for (TransferPhase phase : {TransferPhase::downloading, TransferPhase::assembling}) {
    SCOPED_TRACE(static_cast<int>(phase));
    files["data/terrain.pak"] = incompressible(6 * 1024 * 1024, 40 + static_cast<int>(phase));
    VerifiedRelease release = publish(files);
    TransferPhase seen = TransferPhase::checking_cache;
    auto result = install_stopped_at(f(), release, phase, seen);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(ErrorKind::stopped)) << result.error().text();
    EXPECT_EQ(seen, phase);
    EXPECT_EQ(slots(), before);
    EXPECT_EQ(f().build_folders(), builds_before);
  }
}

// A stopped update keeps the files it finished whole and those it began, and the next install
// takes them (after hashing them) instead of downloading what they hold again; a kept file that
// does not hash right is written again from the service.
TEST_F(Store, a_stopped_install_keeps_its_finished_files_for_the_next) {
  enum class Kept { intact, damaged };
  for (Kept kept : {Kept::intact, Kept::damaged}) {
    SCOPED_TRACE(kept == Kept::intact ? "intact" : "damaged");
    GameFiles files = small_game(20 + static_cast<int>(kept));
    install(publish(files));
    const Slots before = slots();
    const std::vector<std::string> builds_before = f().build_folders();
    files["data/course.txt"] = text_like(700 * 1024, 60 + static_cast<int>(kept));
    files["data/terrain.pak"] = incompressible(8 * 1024 * 1024, 61 + static_cast<int>(kept));
    const VerifiedRelease release = publish(files);
    const auto course =
        std::find_if(release.artifacts.game.files.begin(), release.artifacts.game.files.end(),
                     [](const Item& item) { return item.path == "data/course.txt"; });
    ASSERT_NE(course, release.artifacts.game.files.end());

    // Slow, so the terrain still downloads once the course is written whole.
    JobProgress progress;
    progress.limit_mib = 2;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done) {
        for (const std::string& build : f().build_folders()) {
          if (std::count(builds_before.begin(), builds_before.end(), build)) continue;
          std::error_code code;
          if (fs::file_size(f().store() / build / "data/course.txt", code) == course->size &&
              !code) {
            progress.stopped = true;
            return;
          }
        }
        std::this_thread::yield();
      }
    });
    auto stopped = f().install(release, progress);
    done = true;
    watcher.join();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is(ErrorKind::stopped)) << stopped.error().text();
    EXPECT_EQ(slots(), before);
    EXPECT_EQ(f().build_folders(), builds_before);
    const fs::path kept_file = f().store() / "chunks" / course->hash;
    ASSERT_EQ(sha256_hex(read_file(kept_file)), course->hash);
    // The terrain was cut off: what it holds is kept as a partial file.
    const Item* terrain = nullptr;
    for (const Item& item : release.artifacts.game.files)
      if (item.path == "data/terrain.pak") terrain = &item;
    ASSERT_NE(terrain, nullptr);
    const fs::path partial_file = f().store() / "chunks" / (terrain->hash + ".part");
    ASSERT_TRUE(fs::exists(partial_file));
    const std::uint64_t partial_size = fs::file_size(partial_file);
    ASSERT_LT(partial_size, terrain->size);

    auto damage = [](const fs::path& path, std::size_t at) {
      std::string bytes = read_file(path);
      bytes[at] ^= 1;
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    if (kept == Kept::intact) {
      // Nothing of the course can come from the service now, nor the chunks the partial
      // terrain holds whole.
      for (const Chunk& chunk : course->chunks)
        fs::remove(f().service_folder() / "chunks" / chunk.wire);
      std::uint64_t at = 0;
      for (const Chunk& chunk : terrain->chunks) {
        at += chunk.size;
        if (at > partial_size) break;
        fs::remove(f().service_folder() / "chunks" / chunk.wire);
      }
    } else {
      damage(kept_file, course->size / 2);
      if (partial_size > 0) damage(partial_file, 0);
    }
    JobProgress again;
    std::atomic<bool> finished{false};
    std::atomic<std::uint64_t> download_total{0};
    std::thread totals([&] {
      while (!finished) {
        auto snapshot = again.snapshot();
        if (snapshot.phase == TransferPhase::downloading) download_total = snapshot.total;
        std::this_thread::yield();
      }
    });
    auto installed = f().install(release, again);
    finished = true;
    totals.join();
    ASSERT_TRUE(installed) << installed.error().text();
    expect_files(installed->folder, files);
    EXPECT_FALSE(fs::exists(kept_file));
    EXPECT_FALSE(fs::exists(partial_file));
    std::uint64_t terrain_bytes = 0;
    for (const Chunk& chunk : terrain->chunks) terrain_bytes += chunk.bytes;
    // The whole kept file counts as not to download (a damaged one is fetched all the same);
    // a partial one does, its chunks counted as done when they hash right.
    EXPECT_EQ(download_total.load(), terrain_bytes);
    JobProgress check;
    EXPECT_TRUE(verify_build(installed->folder, installed->game(), check));
  }
}

TEST_F(Store, verify_finds_damaged_and_missing_files) {
  InstalledBuild installed = install(publish(small_game(5)));
  JobProgress progress;
  ASSERT_TRUE(verify_build(installed.folder, installed.game(), progress));

  fs::resize_file(installed.folder / "data/terrain.pak", 3 * 1024 * 1024 + 16);
  auto short_file = verify_build(installed.folder, installed.game(), progress);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().text(), "Damaged file: data/terrain.pak: Size mismatch");

  fs::remove(installed.folder / "data/terrain.pak");
  auto missing = verify_build(installed.folder, installed.game(), progress);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Damaged file: data/terrain.pak");
  EXPECT_TRUE(missing.error().is(ErrorKind::not_found)) << missing.error().text();

  // A repair is an install of the same release: a fresh, complete build.
  InstalledBuild repaired = install(installed.release);
  EXPECT_TRUE(verify_build(repaired.folder, repaired.game(), progress));
}

TEST_F(Store, collection_and_uninstall_keep_user_files_and_unknown_files) {
  VerifiedRelease release = publish(small_game(6));
  InstalledBuild first = install(release);
  const fs::path save = first.folder / "Vendrel_Data" / "saves" / "slot1.sav";
  fs::create_directories(save.parent_path());
  std::ofstream(save) << "hole 7, two under par";
  std::ofstream(f().store() / "chunks" / "readme.txt") << "the player's note";
  // Named like a build, but nothing proves it is one: never touched.
  const fs::path lookalike = f().store() / "build-ABCDEFGHIJKLMNOP";
  fs::create_directories(lookalike);
  std::ofstream(lookalike / "release.json") << "{}";

  install(release);
  install(release);  // collects the first build
  EXPECT_TRUE(fs::exists(save));
  EXPECT_FALSE(fs::exists(first.folder / "data"));
  EXPECT_FALSE(fs::exists(first.folder / "release.json"));
  EXPECT_FALSE(fs::exists(first.folder / f().trust().game_entry));
  EXPECT_TRUE(fs::exists(lookalike / "release.json"));

  ASSERT_TRUE(uninstall(f().store(), f().trust()));
  EXPECT_TRUE(fs::exists(save));
  EXPECT_EQ(read_file(f().store() / "chunks" / "readme.txt"), "the player's note");
  EXPECT_TRUE(fs::exists(lookalike / "release.json"));
  EXPECT_FALSE(fs::exists(f().store() / "installed.json"));
  EXPECT_FALSE(fs::exists(f().store() / ".lock"));
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(f().store()))
    left.push_back(fs::relative(entry.path(), f().store()).generic_string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {
      "build-ABCDEFGHIJKLMNOP",
      "build-ABCDEFGHIJKLMNOP/release.json",
      "chunks",
      "chunks/readme.txt",
      first.folder.filename().string(),
      first.folder.filename().string() + "/Vendrel_Data",
      first.folder.filename().string() + "/Vendrel_Data/saves",
      first.folder.filename().string() + "/Vendrel_Data/saves/slot1.sav",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);

  // Nothing left to do: the second run succeeds and changes nothing.
  ASSERT_TRUE(uninstall(f().store(), f().trust()));
  std::vector<std::string> again;
  for (const auto& entry : fs::recursive_directory_iterator(f().store()))
    again.push_back(fs::relative(entry.path(), f().store()).generic_string());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, left);
}

TEST_F(Store, uninstall_of_a_clean_store_removes_the_store_folder_and_twice_is_fine) {
  install(publish(small_game(7)));
  ASSERT_TRUE(uninstall(f().store(), f().trust()));
  EXPECT_FALSE(fs::exists(f().store()));
  EXPECT_TRUE(uninstall(f().store(), f().trust()));
  EXPECT_FALSE(fs::exists(f().store()));
}

TEST_F(Store, rollback_with_and_without_previous) {
  VerifiedRelease first_release = publish(small_game(8));
  InstalledBuild first = install(first_release);

  // Without previous nothing is written.
  const std::string record = read_file(f().store() / "installed.json");
  ASSERT_TRUE(rollback(f().store(), first, f().trust()));
  EXPECT_EQ(read_file(f().store() / "installed.json"), record);

  VerifiedRelease second_release = publish(small_game(9));
  InstalledBuild second = install(second_release);
  ASSERT_TRUE(rollback(f().store(), second, f().trust()));
  Slots after = slots();
  EXPECT_EQ(after.active, first.folder.filename().string());
  EXPECT_EQ(after.previous, std::nullopt);
  EXPECT_EQ(after.rejected, package_fingerprint(second.game()));
  auto loaded = load_installed(f().store(), f().trust());
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->release.sequence, first_release.sequence);
  EXPECT_EQ(loaded->rejected, after.rejected);
  // The failed build stays until the next collection.
  EXPECT_TRUE(fs::exists(second.folder / "release.json"));

  // An install clears the refusal, and collection removes the failed build.
  install(second_release);
  EXPECT_EQ(slots().rejected, std::nullopt);
  EXPECT_FALSE(fs::exists(second.folder));
}

TEST_F(Store, a_previous_build_that_cannot_be_mended_fails_the_rollback_and_is_dropped) {
  InstalledBuild first = install(publish(small_game(10)));
  InstalledBuild second = install(publish(small_game(11)));
  fs::resize_file(first.folder / "data/course.txt", 10);
  // Without the service nothing can be fetched to mend it.
  auto result = rollback(f().store(), second, f().trust());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Damaged file: data/course.txt: Size mismatch");
  const Slots after = slots();
  EXPECT_EQ(after.active, second.folder.filename().string());
  EXPECT_EQ(after.previous, std::nullopt);
  EXPECT_EQ(after.rejected, std::nullopt);
  // Nothing is left to roll back to, so the next early crash does not fail the same way.
  EXPECT_TRUE(rollback(f().store(), second, f().trust()));
  EXPECT_EQ(slots(), after);
}

TEST_F(Store, a_rollback_mends_a_damaged_previous_build_from_the_failed_one_and_the_service) {
  InstalledBuild first = install(publish(small_game(10)));
  InstalledBuild second = install(publish(small_game(11)));
  fs::resize_file(first.folder / "data/course.txt", 10);
  ASSERT_TRUE(rollback(f().store(), second, f().trust(), &f().client()));
  EXPECT_EQ(slots().active, first.folder.filename().string());
  JobProgress progress;
  EXPECT_TRUE(verify_build(first.folder, first.game(), progress));
}

TEST_F(Store, an_update_after_a_damaged_record_starts_without_previous) {
  VerifiedRelease release = publish(small_game(12));
  install(release);
  install(release);
  ASSERT_TRUE(slots().previous);
  std::ofstream(f().store() / "installed.json", std::ios::trunc) << R"({"active":"build-)";
  EXPECT_FALSE(load_installed(f().store(), f().trust()));

  InstalledBuild fresh = install(release);
  Slots after = slots();
  EXPECT_EQ(after.active, fresh.folder.filename().string());
  EXPECT_EQ(after.previous, std::nullopt);
}

TEST_F(Store, an_active_build_that_does_not_load_hands_on_its_previous) {
  VerifiedRelease release = publish(small_game(13));
  InstalledBuild first = install(release);
  InstalledBuild second = install(release);
  fs::remove(second.folder / "release.json");
  InstalledBuild third = install(release);
  Slots after = slots();
  EXPECT_EQ(after.active, third.folder.filename().string());
  EXPECT_EQ(after.previous, first.folder.filename().string());
}

TEST_F(Store, an_older_release_is_refused_when_a_newer_one_is_installed) {
  VerifiedRelease older = publish(small_game(14));
  VerifiedRelease newer = publish(small_game(15));
  install(newer);
  const Slots before = slots();
  auto result = f().install(older);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "A newer version is already installed");
  EXPECT_EQ(slots(), before);
}

TEST_F(Store, a_second_store_operation_meets_the_lock) {
  VerifiedRelease release = publish(small_game(16));
  install(release);
  JobProgress progress;
  progress.paused = true;  // holds the install (and its lock) in the download check
  std::thread paused([&] { (void)f().install(release, progress); });
  // Checking the cache (total > 0) happens with the lock held.
  while (progress.snapshot().total == 0) std::this_thread::yield();
  auto attempt = uninstall(f().store(), f().trust());
  EXPECT_FALSE(attempt);
  if (!attempt) {
    EXPECT_TRUE(attempt.error().is(ErrorKind::already_running)) << attempt.error().text();
    EXPECT_EQ(attempt.error().text().rfind("Vendrel is already running", 0), 0u);
  }
  progress.stopped = true;
  paused.join();
}

TEST_F(Store,
       a_library_deeper_than_260_characters_installs_updates_repairs_rolls_back_and_uninstalls) {
  const fs::path library = use_deep_library(f());
  ASSERT_GT(path_text(library).size(), 260u);
  JobProgress progress;
  const VerifiedRelease first_release = publish(deep_game(1));
  const InstalledBuild first = install(first_release);
  ASSERT_FALSE(first.folder.empty());
  const fs::path deepest =
      first.folder /
      package_file_path("Vendrel_Data/StreamingAssets/Courses/Highlands/course_description.txt");
  EXPECT_GT(path_text(deepest).size(), 330u);
  EXPECT_TRUE(verify_build(first.folder, first.game(), progress));

  // The update lists the chunk cache that the first install filled.
  const VerifiedRelease second_release = publish(deep_game(2));
  const InstalledBuild second = install(second_release);
  ASSERT_FALSE(second.folder.empty());
  EXPECT_EQ(slots().active, slot_of(second));
  EXPECT_EQ(slots().previous, slot_of(first));
  EXPECT_TRUE(verify_build(second.folder, second.game(), progress));

  ASSERT_TRUE(rollback(f().store(), second, f().trust()));
  Slots rolled_back = slots();
  EXPECT_EQ(rolled_back.active, slot_of(first));
  EXPECT_EQ(rolled_back.previous, std::nullopt);
  EXPECT_EQ(rolled_back.rejected, package_fingerprint(second.game()));

  // Selected again, the update installs; then a damaged file is found and repaired.
  const InstalledBuild updated = install(second_release);
  ASSERT_FALSE(updated.folder.empty());
  EXPECT_EQ(builds_in(f().store()),
            (std::vector<std::string>{std::min(slot_of(first), slot_of(updated)),
                                      std::max(slot_of(first), slot_of(updated))}));
  const fs::path damaged =
      updated.folder /
      package_file_path("Vendrel_Data/StreamingAssets/Courses/Highlands/terrain_heightfield.pak");
  {
    auto file = platform::File::open(damaged, platform::OpenMode::write_truncate);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->write_all(std::string_view("not the terrain")));
    ASSERT_TRUE(file->close());
  }
  auto found = verify_build(updated.folder, updated.game(), progress);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(),
            "Damaged file: Vendrel_Data/StreamingAssets/Courses/Highlands/"
            "terrain_heightfield.pak: Size mismatch");
  const InstalledBuild repaired = install(second_release);
  ASSERT_FALSE(repaired.folder.empty());
  EXPECT_TRUE(verify_build(repaired.folder, repaired.game(), progress));
  EXPECT_EQ(kind_of(first.folder), platform::PathKind::missing);  // collected

  ASSERT_TRUE(uninstall(f().store(), f().trust()));
  EXPECT_EQ(kind_of(f().store()), platform::PathKind::missing);
  EXPECT_EQ(kind_of(library), platform::PathKind::folder);
  EXPECT_TRUE(uninstall(f().store(), f().trust()));  // nothing left: success at once
}

TEST_F(Store, a_deep_library_refuses_what_any_library_refuses_and_names_its_paths_plainly) {
  use_deep_library(f());
  const VerifiedRelease release = publish(deep_game(3));
  const InstalledBuild first = install(release);
  ASSERT_FALSE(first.folder.empty());

  // A file where the chunk cache belongs: the update stops before it touches the builds.
  const fs::path chunks = f().store() / "chunks";
  ASSERT_TRUE(platform::remove_tree(chunks));
  {
    auto file = platform::File::open(chunks, platform::OpenMode::create_new);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->close());
  }
  auto refused = f().install(release);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("Expected a folder"), std::string::npos)
      << refused.error().text();
  EXPECT_EQ(slots().active, slot_of(first));
  EXPECT_EQ(builds_in(f().store()), std::vector<std::string>{slot_of(first)});

  // A file in the place of a folder on the way to a game file: the error names the path as
  // the player knows it, never in the OS layer's long form.
  auto listed = platform::list_folder(first.folder / "Vendrel_Data" / "Managed" / "settings.cfg");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text().find(R"(\\?\)"), std::string::npos) << listed.error().text();
  EXPECT_NE(listed.error().text().find(path_text(first.folder)), std::string::npos);
}

}  // namespace
}  // namespace vendrel::testing
