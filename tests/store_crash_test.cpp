// A crash at any instant of an install leaves a store with a loadable, intact build: killed
// with SIGKILL at points through the download, the assembly and the slot switch, a real child
// process leaves either the old or the new build active, and the next install completes and
// leaves no stray build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>

#include "install/move_store.h"
#include "install/slots.h"
#include "install/uninstall.h"
#include "install/verify_build.h"
#include "platform/process.h"
#include "tests/store_fixture.h"
#include "tests/store_test_fixture.h"
#ifndef _WIN32
#include "tests/support/small_volume.h"
#endif

namespace vendrel::testing {
namespace {

namespace fs = std::filesystem;

bool lies_under(const fs::path& path, const fs::path& folder) {
  const std::string text = path.lexically_normal().string();
  const std::string prefix = folder.lexically_normal().string();
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool was_killed(const platform::ProcessExit& exit) {
#ifdef _WIN32
  return exit.code == 0xDEAD;
#else
  return exit.way == platform::ProcessExit::Way::signal;
#endif
}

// Runs the crash child until its kill lands. The verification of a first install is short, and
// on a loaded machine the install can outrun the watcher and finish first; a finished first
// install is not what the caller asks about, so it is removed and the child runs again.
void kill_first_install(StoreFixture& f, const std::vector<std::string>& arguments) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto child = platform::start_process(VENDREL_STORE_CRASH_CHILD, arguments, f.root());
    ASSERT_TRUE(child) << child.error().text();
    auto exit = child->wait();
    ASSERT_TRUE(exit) << exit.error().text();
    if (was_killed(*exit)) return;
    ASSERT_TRUE(exit->succeeded()) << "the child failed on its own";
    ASSERT_TRUE(uninstall(f.store(), f.trust()));
  }
  FAIL() << "the install finished before its kill in every one of 20 runs";
}

// Each test's store, and the development CA in a file for the crash child.
class StoreCrash : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    ca_ = f().root() / "ca.pem";
    std::ofstream(ca_, std::ios::binary) << f().service().client_options().extra_ca_pem;
  }

  // The crash child's command line: installs what the service offers into the store at
  // `limit_mib` MiB/s (0: no limit) and is killed at `kill`.
  std::vector<std::string> child_arguments(std::uint64_t limit_mib, const std::string& kill) {
    return {f().store().string(),        f().service().host(),      ca_.string(),
            f().trust().signing_key_hex, std::to_string(limit_mib), kill};
  }

  fs::path ca_;
};

TEST_F(StoreCrash, a_killed_install_leaves_the_old_or_the_new_build_active_and_intact) {
  GameFiles files = {
      {"data/text.txt", text_like(3 * 1024 * 1024, 1)},
      {"data/sub/deep/sounds.bank", incompressible(2 * 1024 * 1024, 2)},
  };
  for (int i = 0; i < 12; ++i)
    files["data/levels/level" + std::to_string(i) + ".bin"] =
        incompressible(300 * 1024 + i, 10 + i);
  auto first = f().publish(files);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(f().install(*first));

  struct Point {
    std::string kill;
    std::uint64_t limit_mib;
  };
  // 2:1 falls into the flush of the assembled files to disk; the switch points spread over
  // loading the new build, replacing installed.json and the collection after it.
  const Point points[] = {
      {"1:0.05", 8},      {"1:0.5", 8},        {"1:0.95", 8},       {"2:0.01", 0},
      {"2:0.5", 0},       {"2:0.99", 0},       {"2:1", 0},          {"3:0.3", 0},
      {"switch:0", 0},    {"switch:200", 0},   {"switch:1000", 0},  {"switch:3000", 0},
      {"switch:6000", 0}, {"switch:10000", 0}, {"switch:20000", 0},
  };
  std::uint32_t seed = 100;
  for (const Point& point : points) {
    SCOPED_TRACE(point.kill);
    auto before = load_installed(f().store(), f().trust());
    ASSERT_TRUE(before) << before.error().text();
    // Every round brings new content, so each install downloads and assembles something.
    files["data/sub/deep/sounds.bank"] = incompressible(6 * 1024 * 1024, ++seed);
    files["data/text.txt"] = text_like(3 * 1024 * 1024, seed);
    auto next = f().publish(files);
    ASSERT_TRUE(next) << next.error().text();

    const std::vector<std::string> arguments = child_arguments(point.limit_mib, point.kill);
    auto child = platform::start_process(VENDREL_STORE_CRASH_CHILD, arguments, f().root());
    ASSERT_TRUE(child) << child.error().text();
    auto exit = child->wait();
    ASSERT_TRUE(exit) << exit.error().text();
    const bool killed = was_killed(*exit);
    if (killed) {
#ifndef _WIN32
      EXPECT_EQ(exit->signal, SIGKILL) << exit->signal_name;
#endif
    } else {
      EXPECT_TRUE(exit->succeeded()) << "the child failed on its own";
    }

    auto after = load_installed(f().store(), f().trust());
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_TRUE(after->release.sequence == before->release.sequence ||
                after->release.sequence == next->sequence)
        << after->release.sequence;
    if (!killed) {
      EXPECT_EQ(after->release.sequence, next->sequence);
    }
    std::printf("kill at %-12s %s, %s build active\n", point.kill.c_str(),
                killed ? "killed" : "finished first",
                after->release.sequence == next->sequence ? "new" : "old");
    JobProgress progress;
    auto intact = verify_build(after->folder, after->game(), progress);
    EXPECT_TRUE(intact) << intact.error().text();

    auto finished = f().install(*next);
    ASSERT_TRUE(finished) << finished.error().text();
    auto slots = load_slots(f().store());
    ASSERT_TRUE(slots) << slots.error().text();
    std::vector<std::string> expected = {slots->active};
    if (slots->previous) expected.push_back(*slots->previous);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(f().build_folders(), expected);
  }
}

// A killed install leaves the files it wrote whole in its unfinished build; the next install
// hashes them and takes them instead of downloading them again.
TEST_F(StoreCrash, the_next_install_takes_the_files_a_killed_one_finished) {
  GameFiles files = {{"data/text.txt", text_like(3 * 1024 * 1024, 1)},
                     {"data/sounds.bank", incompressible(6 * 1024 * 1024, 2)}};
  auto first = f().publish(files);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(f().install(*first));
  files["data/text.txt"] = text_like(3 * 1024 * 1024, 3);
  files["data/sounds.bank"] = incompressible(6 * 1024 * 1024, 4);
  auto next = f().publish(files);
  ASSERT_TRUE(next) << next.error().text();
  const std::vector<std::string> builds_before = f().build_folders();

  // Killed late in the download, slow enough that the small text is long written by then.
  const std::vector<std::string> arguments = child_arguments(8, "1:0.9");
  auto child = platform::start_process(VENDREL_STORE_CRASH_CHILD, arguments, f().root());
  ASSERT_TRUE(child) << child.error().text();
  ASSERT_TRUE(child->wait());
  std::optional<fs::path> unfinished;
  for (const std::string& build : f().build_folders())
    if (std::find(builds_before.begin(), builds_before.end(), build) == builds_before.end())
      unfinished = f().store() / build;
  ASSERT_TRUE(unfinished) << "the kill came too late to leave a build behind";
  const Item* text = nullptr;
  for (const Item& item : next->artifacts.game.files)
    if (item.path == "data/text.txt") text = &item;
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(fs::file_size(*unfinished / "data" / "text.txt"), text->size);

  // The service can no longer serve the text: the next install must take the one written.
  for (const Chunk& chunk : text->chunks) fs::remove(f().service_folder() / "chunks" / chunk.wire);
  auto installed = f().install(*next);
  ASSERT_TRUE(installed) << installed.error().text();
  JobProgress progress;
  EXPECT_TRUE(verify_build(installed->folder, installed->game(), progress));
  auto slots = load_slots(f().store());
  ASSERT_TRUE(slots) << slots.error().text();
  std::vector<std::string> expected = {slots->active, *slots->previous};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(f().build_folders(), expected);
  EXPECT_FALSE(fs::exists(f().store() / "chunks" / text->hash));
}

// A first install has no old build to fall back on and no record that names its folder: what
// a kill leaves must still go with the next store operation, whether that is another install or
// the uninstall.
TEST_F(StoreCrash, a_killed_first_install_leaves_nothing_after_the_next_store_operation) {
  GameFiles files = {{"data/text.txt", text_like(3 * 1024 * 1024, 1)},
                     {"data/sounds.bank", incompressible(4 * 1024 * 1024, 2)}};
  auto release = f().publish(files);
  ASSERT_TRUE(release) << release.error().text();

  enum class Next { install, uninstall };
  struct Case {
    std::string kill;
    Next next;
  };
  const Case cases[] = {{"2:0.3", Next::install},   {"2:0.9", Next::uninstall},
                        {"2:1", Next::uninstall},   {"3:0.5", Next::install},
                        {"3:0.5", Next::uninstall}, {"switch:0", Next::uninstall}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kill + (c.next == Next::install ? " then install" : " then uninstall"));
    const std::vector<std::string> arguments = child_arguments(0, c.kill);
    kill_first_install(f(), arguments);
    if (HasFatalFailure()) return;

    if (c.next == Next::install) {
      auto installed = f().install(*release);
      ASSERT_TRUE(installed) << installed.error().text();
      auto slots = load_slots(f().store());
      ASSERT_TRUE(slots) << slots.error().text();
      EXPECT_EQ(f().build_folders(), std::vector<std::string>{slots->active});
    }
    ASSERT_TRUE(uninstall(f().store(), f().trust()));
    EXPECT_FALSE(fs::exists(f().store()));
  }
}

// A move killed at any instant leaves the game whole in one place, and the record leads the
// next start there: the old folder until the new one is complete, the new one after. Each
// round moves the game on from wherever the last one left it, a save file of the player's with
// it. On Linux the targets lie on a volume of their own (where mounting is allowed), so the
// files are copied as between two drives; Windows copies within one volume as well.
TEST(StoreMoveCrash, a_killed_move_leaves_the_game_whole_in_the_old_place_or_the_new) {
  auto made = StoreFixture::create();
  ASSERT_TRUE(made) << made.error().text();
  StoreFixture& f = *made;
  GameFiles files = {{"data/text.txt", text_like(3 * 1024 * 1024, 1)},
                     {"data/sounds.bank", incompressible(6 * 1024 * 1024, 2)}};
  auto first = f.publish(files);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(f.install(*first));
  files["data/sounds.bank"] = incompressible(6 * 1024 * 1024, 3);
  auto second = f.publish(files);
  ASSERT_TRUE(second) << second.error().text();
  auto installed = f.install(*second);
  ASSERT_TRUE(installed) << installed.error().text();
  const std::string save = incompressible(300 * 1024, 4);
  const fs::path save_inside = fs::path("saves") / "slot1.sav";
  fs::create_directories(installed->folder / "saves");
  std::ofstream(installed->folder / save_inside, std::ios::binary) << save;
  const std::string active = installed->folder.filename().string();

  fs::path targets = f.root() / "other-drive";
#ifndef _WIN32
  SmallVolume volume(targets);
  const bool own_volume = volume.mount(200);
  if (!own_volume) fs::create_directories(targets);
#endif
  const fs::path record = f.root() / std::string(store_move_file_name);
  fs::path library = f.store().parent_path();

  // Most rounds go to the other volume, copying; a few stay on the same one, where the folder
  // is renamed in one step.
  enum class Volume { other, same };
  struct Point {
    std::string kill;
    Volume volume;
  };
  const Point points[] = {{"4:0.01", Volume::other},      {"4:0.3", Volume::other},
                          {"4:0.7", Volume::other},       {"4:0.99", Volume::other},
                          {"moved:0", Volume::other},     {"moved:2000", Volume::other},
                          {"moved:5000", Volume::other},  {"moved:8000", Volume::other},
                          {"moved:11000", Volume::other}, {"moved:14000", Volume::other},
                          {"moved:18000", Volume::other}, {"moved:25000", Volume::other},
                          {"4:0.5", Volume::same},        {"moved:100", Volume::same},
                          {"none", Volume::other},        {"none", Volume::same}};
  int round = 0;
  for (const auto& [point, on] : points) {
    SCOPED_TRACE(point);
    const bool on_targets = lies_under(library, targets);
    const bool to_targets = on == Volume::other ? !on_targets : on_targets;
    const fs::path target = (to_targets ? targets : f.root()) / ("game-" + std::to_string(round));
    ++round;
    const std::vector<std::string> arguments = {"move", record.string(), library.string(),
                                                target.string(), point};
    auto child = platform::start_process(VENDREL_STORE_CRASH_CHILD, arguments, f.root());
    ASSERT_TRUE(child) << child.error().text();
    auto exit = child->wait();
    ASSERT_TRUE(exit) << exit.error().text();
    const bool killed = was_killed(*exit);
    if (!killed) {
      EXPECT_TRUE(exit->succeeded()) << "the child failed on its own";
    }

    // The next start: the settings still name the old folder.
    auto kept = settle_store_move(record, library);
    ASSERT_TRUE(kept) << kept.error().text();
    ASSERT_TRUE(*kept == library || *kept == target) << kept->string();
    if (!killed) {
      EXPECT_EQ(*kept, target);
    }
    std::printf("kill at %-12s (%s volume) %s, the game is in the %s folder\n", point.c_str(),
                on == Volume::other ? "other" : "same", killed ? "killed" : "finished first",
                *kept == target ? "new" : "old");
    const fs::path other = *kept == target ? library : target;
    EXPECT_FALSE(fs::exists(store_folder_of(other))) << "the other place keeps a store";

    auto game = load_installed(store_folder_of(*kept), f.trust());
    ASSERT_TRUE(game) << game.error().text();
    EXPECT_EQ(game->release.sequence, second->sequence);
    EXPECT_EQ(game->folder.filename().string(), active);
    JobProgress progress;
    auto intact = verify_build(game->folder, game->game(), progress);
    EXPECT_TRUE(intact) << intact.error().text();
    auto slots = load_slots(store_folder_of(*kept));
    ASSERT_TRUE(slots) << slots.error().text();
    ASSERT_TRUE(slots->previous);
    EXPECT_TRUE(fs::exists(store_folder_of(*kept) / *slots->previous / "release.json"));
    std::ifstream saved(game->folder / save_inside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), save);

    // The settings follow the game; the record then has nothing more to say.
    auto again = settle_store_move(record, *kept);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *kept);
    EXPECT_FALSE(fs::exists(record));
    library = *kept;
  }
}

#ifndef _WIN32
// On a volume with room for one build and its chunks, a whole build left by a killed first
// install must not make the next install fail for want of space.
TEST_F(StoreCrash, a_killed_first_install_does_not_take_the_space_of_the_next_one) {
  SmallVolume volume(f().store().parent_path());
  if (!volume.mount(160))
    GTEST_SKIP() << "mounting a small tmpfs for the store needs root (mount -t tmpfs failed)";
  // 40 MiB that do not compress: chunks and build take 80 of the 160 MiB, and the free-space
  // check asks for the build and the 64 MiB headroom, 104 MiB.
  auto release = f().publish({{"data/terrain.pak", incompressible(40 * 1024 * 1024, 7)}});
  ASSERT_TRUE(release) << release.error().text();

  const std::vector<std::string> arguments = child_arguments(0, "3:0.5");
  kill_first_install(f(), arguments);
  if (HasFatalFailure()) return;
  ASSERT_EQ(f().build_folders().size(), 1u) << "the kill came too late to leave a build behind";

  auto installed = f().install(*release);
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(f().build_folders(), std::vector<std::string>{installed->folder.filename().string()});
}
#endif

}  // namespace
}  // namespace vendrel::testing
