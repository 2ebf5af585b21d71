// Moving the installed game to another folder: what is refused before anything is written, a
// stop half-way, and what moves (every build, the shared files still shared, the player's own
// files). The kills at each step are in store_crash_test.cpp.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>
#ifdef _WIN32
#include <cwctype>
#endif

#include "install/installed_build.h"
#include "install/move_store.h"
#include "install/slots.h"
#include "install/verify_build.h"
#include "platform/file_link.h"
#include "tests/store_fixture.h"
#ifndef _WIN32
#include "tests/support/small_volume.h"
#endif

namespace vendrel::testing {
namespace {

namespace fs = std::filesystem;

// The starting point of each move test. It owns the fixture, and the record path lies in the
// fixture's root, beside the library folder and not in it, so it does not go away with the old
// game folder.
struct Moved {
  StoreFixture fixture;
  VerifiedRelease release;
  fs::path record;
};

// A store with two builds (the second an update of one file), a save of the player's inside the
// active one.
Result<Moved> installed_twice() {
  VENDREL_TRY_ASSIGN(f, StoreFixture::create());
  GameFiles files = {{"data/text.txt", text_like(1024 * 1024, 1)},
                     {"data/sounds.bank", incompressible(2 * 1024 * 1024, 2)}};
  VENDREL_TRY_ASSIGN(first, f.publish(files));
  VENDREL_TRY(f.install(first));
  // Only the text changes, so sounds.bank is the file both builds can share; the test of a move to
  // another volume checks that it is still one file afterwards.
  files["data/text.txt"] = text_like(1024 * 1024, 3);
  VENDREL_TRY_ASSIGN(second, f.publish(files));
  VENDREL_TRY_ASSIGN(installed, f.install(second));
  fs::create_directories(installed.folder / "saves");
  // The save is in neither release, so it arrives only if the move also takes files the package
  // does not list. The temporary stream closes the file at the end of this statement.
  std::ofstream(installed.folder / "saves" / "slot1.sav", std::ios::binary) << "my round";
  // Taken before the return moves f away: the braces are evaluated left to right, so calling
  // f.root() there would read a fixture already moved from.
  const fs::path record = f.root() / std::string(store_move_file_name);
  return Moved{std::move(f), std::move(second), record};
}

// A file that cannot be opened reads as an empty string, so compare only with text that is not
// empty.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// All cases run against one installation, so each refusal must leave it whole for the next one;
// the checks at the end of the loop body make sure of that.
TEST(StoreMove, refusals_leave_the_game_and_the_target_as_they_were) {
  auto made = installed_twice();
  ASSERT_TRUE(made) << made.error().text();
  StoreFixture& f = made->fixture;
  const fs::path library = f.store().parent_path();
  const fs::path full = f.root() / "full";
  fs::create_directories(full);
  std::ofstream(full / "notes.txt") << "mine";
  std::ofstream(f.root() / "a-file") << "mine";

  // The message is compared by its start only, because some errors go on with a path, as "Linked
  // path: " does.
  struct Case {
    std::string name;
    std::function<fs::path()> target;
    ErrorKind kind;
    std::string message_start;
  };
  std::vector<Case> cases = {
      {"the game folder itself", [&] { return library; }, ErrorKind::inside_folder,
       "The new folder is inside the game folder"},
      {"a folder inside the game folder", [&] { return library / "sub" / "deeper"; },
       ErrorKind::inside_folder, "The new folder is inside the game folder"},
      {"the same folder spelled with ..", [&] { return library / "x" / ".."; },
       ErrorKind::inside_folder, "The new folder is inside the game folder"},
      {"a folder that holds files", [&] { return full; }, ErrorKind::not_empty,
       "The folder is not empty"},
      {"a file", [&] { return f.root() / "a-file"; }, ErrorKind::not_empty, "Expected a folder"},
      {"a relative path", [] { return fs::path("games"); }, ErrorKind::other,
       "Expected an absolute install path"},
  };
#ifdef _WIN32
  // NTFS (and Wine over any file system) ignores case: another spelling is the same folder.
  cases.push_back({"the game folder spelled in another case",
                   [&] {
                     std::wstring text = (library / "sub").wstring();
                     for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
                     return fs::path(text);
                   },
                   ErrorKind::inside_folder, "The new folder is inside the game folder"});
#else
  // The target below is to-game/sub, whose text does not begin with the library's path although it
  // leads to library/sub. Comparing the spellings alone would miss it.
  fs::create_directory_symlink(library, f.root() / "to-game");
  cases.push_back({"a link on the way into the game folder",
                   [&] { return f.root() / "to-game" / "sub"; }, ErrorKind::inside_folder,
                   "The new folder is inside the game folder"});
  // The folder behind the link is empty, so the refusal must come from the link itself and not
  // from what the folder holds.
  fs::create_directories(f.root() / "elsewhere");
  fs::create_directory_symlink(f.root() / "elsewhere", f.root() / "link");
  cases.push_back({"a link to an empty folder", [&] { return f.root() / "link"; },
                   ErrorKind::linked_path, "Linked path: "});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobProgress progress;
    const fs::path target = c.target();
    auto moved = move_store(made->record, library, target, progress);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), c.kind) << moved.error().text();
    EXPECT_TRUE(moved.error().text().starts_with(c.message_start)) << moved.error().text();
    // A record left behind would name a move that never took place, and settle_store_move goes by
    // this record.
    EXPECT_FALSE(fs::exists(made->record));
    EXPECT_TRUE(load_installed(f.store(), f.trust()));
  }
  EXPECT_EQ(read_file(full / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(full / ".vendrel"));
  // Covers the target reached through the to-game link as well, since a folder made there would
  // appear here.
  EXPECT_FALSE(fs::exists(library / "sub"));

  // Nothing installed: nothing to move.
  JobProgress progress;
  auto empty = move_store(made->record, f.root() / "nothing", f.root() / "new", progress);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "Nothing is installed to move");
  EXPECT_FALSE(fs::exists(f.root() / "new"));
}

// Copied between two volumes: every build and file arrives, shared files stay shared, and the
// old place is gone; a stop half-way leaves the old place alone and the new one as it was.
TEST(StoreMove, a_move_to_another_volume_takes_everything_and_a_stop_takes_nothing) {
  auto made = installed_twice();
  ASSERT_TRUE(made) << made.error().text();
  StoreFixture& f = made->fixture;
  const fs::path library = f.store().parent_path();
  fs::path targets = f.root() / "other-drive";
#ifndef _WIN32
  // Declared after made, so it is destroyed before the fixture whose root holds the mount point.
  SmallVolume volume(targets);
  // Without a mount the target is a plain folder under the same root; the move may then be a
  // single rename, which the skip below catches.
  if (!volume.mount(100)) fs::create_directories(targets);
#else
  fs::create_directories(targets);
#endif
  auto before = load_slots(f.store());
  ASSERT_TRUE(before) << before.error().text();

  {
    // Paused from the start and stopped while the copy waits.
    JobProgress progress;
    // Set before the move starts, so the copy cannot run to its end before the stopper has asked
    // it to stop.
    progress.paused = true;
    // The loop ends only when the phase is moving, so the join below relies on move_store
    // reporting that phase even when it merely renames the folder.
    std::jthread stopper([&progress] {
      while (progress.snapshot().phase != TransferPhase::moving) std::this_thread::yield();
      progress.stopped = true;
    });
    auto stopped = move_store(made->record, library, targets / "game", progress);
    stopper.join();
    // A success here means the game has already left the library, so the rest of the test has
    // nothing to move.
    if (stopped) GTEST_SKIP() << "no volume of its own: the folder was renamed in one step";
    EXPECT_TRUE(stopped.error().is(ErrorKind::stopped)) << stopped.error().text();
    EXPECT_FALSE(fs::exists(targets / "game"));
    EXPECT_FALSE(fs::exists(made->record));
    EXPECT_TRUE(load_installed(f.store(), f.trust()));
  }

  // A new object, because the one above still has both paused and stopped set.
  JobProgress progress;
  auto moved = move_store(made->record, library, targets / "game", progress);
  ASSERT_TRUE(moved) << moved.error().text();
  // Checked before verify_build is handed the same progress object further down.
  EXPECT_EQ(progress.snapshot().phase, TransferPhase::moving);
  EXPECT_EQ(progress.snapshot().done, progress.snapshot().total);
  EXPECT_FALSE(fs::exists(f.store()));
  EXPECT_FALSE(fs::exists(library)) << "the emptied game folder stays";
  // The fixture's own store() still names the old place, so everything from here on loads from
  // this path.
  const fs::path store = store_folder_of(targets / "game");
  auto after = load_slots(store);
  ASSERT_TRUE(after) << after.error().text();
  // Equal slots mean the build folders kept their names: the record refers to builds by folder
  // name, not by full path.
  EXPECT_EQ(*after, *before);
  auto game = load_installed(store, f.trust());
  ASSERT_TRUE(game) << game.error().text();
  EXPECT_TRUE(verify_build(game->folder, game->game(), progress));
  EXPECT_EQ(read_file(game->folder / "saves" / "slot1.sav"), "my round");
  // The unchanged file the two builds share is still one file.
  auto active = platform::identify_file(game->folder / "data" / "sounds.bank");
  // The previous slot can be dereferenced because the slots equal those from before the move, when
  // the second install had kept the first build as previous.
  auto previous = platform::identify_file(store / *after->previous / "data" / "sounds.bank");
  ASSERT_TRUE(active && previous);
  EXPECT_EQ(active->file, previous->file);
  // The record says where the game went until the settings name it.
  auto kept = settle_store_move(made->record, library);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, targets / "game");
  // The first call passed the old library, as settings not yet changed would, and got the new
  // folder back. This one passes the new folder, which ends the move and removes the record.
  ASSERT_TRUE(settle_store_move(made->record, *kept));
  EXPECT_FALSE(fs::exists(made->record));
}

#ifndef _WIN32
TEST(StoreMove, a_volume_without_room_is_refused_with_both_figures) {
  auto made = installed_twice();
  ASSERT_TRUE(made) << made.error().text();
  StoreFixture& f = made->fixture;
  SmallVolume volume(f.root() / "small");
  // The size is in MiB, as the limit of 8 * 1024 * 1024 bytes below shows.
  if (!volume.mount(8)) GTEST_SKIP() << "mounting a small tmpfs needs root";
  JobProgress progress;
  auto moved =
      move_store(made->record, f.store().parent_path(), f.root() / "small" / "game", progress);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().is(ErrorKind::no_room)) << moved.error().text();
  // Stops the test if the error carries no figures, since the next lines dereference them.
  ASSERT_TRUE(moved.error().room());
  EXPECT_GT(moved.error().room()->required, moved.error().room()->free);
  // A volume of 8 MiB cannot have more than 8388608 bytes free, so a larger figure would have been
  // measured on some other volume, such as the one the game is on.
  EXPECT_LE(moved.error().room()->free, 8u * 1024 * 1024);
  // The refusal comes before anything is written: no target folder, no record, and the old store
  // still loads.
  EXPECT_FALSE(fs::exists(f.root() / "small" / "game"));
  EXPECT_FALSE(fs::exists(made->record));
  EXPECT_TRUE(load_installed(f.store(), f.trust()));
}
#endif

}  // namespace
}  // namespace vendrel::testing
