// The launcher executable as a real process: "--uninstall-game" against a real store (the
// single-instance refusal is covered with the entry routine's tests). Linux edition only:
// there the data folder follows XDG_DATA_HOME, while under Wine the known folder is fixed by
// the prefix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "install/move_store.h"
#include "install/slots.h"
#include "platform/process.h"
#include "shell/settings.h"
#include "tests/engine_world.h"
#ifndef _WIN32
#include "tests/support/small_volume.h"
#endif

namespace fs = std::filesystem;

namespace vendrel::testing {
namespace {

#ifndef _WIN32

struct LauncherRun {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// The paths are the test's own temporary folders, quoted for the shell that redirects the
// launcher's output into a file.
LauncherRun run_launcher(const fs::path& xdg_data_home, const std::string& argument,
                         const fs::path& output_file) {
  std::string command = "XDG_DATA_HOME='" + xdg_data_home.string() + "' '" +
                        fs::path(VENDREL_LAUNCHER).string() + "'";
  if (!argument.empty()) command += " " + argument;
  command += " >'" + output_file.string() + "' 2>&1";
  int status = std::system(command.c_str());
  LauncherRun run;
  run.exit_code = WEXITSTATUS(status);
  std::ifstream in(output_file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

TEST(LauncherProcess, uninstall_game_removes_the_installed_game) {
  // The launcher removes only builds whose release verifies under its own key.
  EngineWorld world(nullptr, WorldKeys::built_in);
  world.publish("1.0.0");
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  const fs::path build = world.engine().installed()->build_folder;
  world.root().write(fs::relative(build / "saves" / "card.sav", world.root().path()), "72");

  const fs::path xdg = world.root().path() / "xdg";
  Settings settings;
  settings.library = world.library_folder();
  fs::create_directories(xdg / "VendrelLauncher");
  ASSERT_TRUE(save_settings(xdg / "VendrelLauncher", settings));

  LauncherRun run = run_launcher(xdg, "--uninstall-game", world.root().path() / "out.txt");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(fs::exists(world.store_folder() / "installed.json"));
  EXPECT_FALSE(fs::exists(build / world.keys().trust().game_entry));
  EXPECT_TRUE(fs::exists(build / "saves" / "card.sav"));
  world.engine().reload_installed();
  EXPECT_TRUE(world.poll_until([&] { return !world.engine().installed(); }));
}

// What is left of the game's own files under a folder: the store's lock aside, none once the
// game is uninstalled.
std::vector<fs::path> game_files_under(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename() != ".lock")
      found.push_back(entry.path());
  return found;
}

// A move that a kill cut short (copying, or just past its record's "moved"), then an uninstall
// from the system's list of programs: the move is settled first, so the game goes from the place
// that holds it and no half of it stays in the other.
TEST(LauncherProcess, uninstall_game_settles_a_move_that_a_kill_cut_short) {
  for (const std::string point : {"4:0.5", "moved:0", "moved:3000"}) {
    SCOPED_TRACE(point);
    EngineWorld world(nullptr, WorldKeys::built_in);
    world.publish("1.0.0");
    ASSERT_EQ(world.run(JobKind::install), std::nullopt);
    const fs::path library = world.library_folder();
    const fs::path xdg = world.root().path() / "xdg";
    const fs::path data = xdg / "VendrelLauncher";
    Settings settings;
    settings.library = library;
    fs::create_directories(data);
    ASSERT_TRUE(save_settings(data, settings));

    // Another volume where one can be mounted, so the move copies file by file.
    const fs::path targets = world.root().path() / "other-drive";
    SmallVolume volume(targets);
    if (!volume.mount(200)) fs::create_directories(targets);
    const fs::path target = targets / "game";
    const fs::path record = data / std::string(store_move_file_name);
    const std::vector<std::string> arguments = {"move", record.string(), library.string(),
                                                target.string(), point};
    auto child = platform::start_process(VENDREL_STORE_CRASH_CHILD, arguments, world.root().path());
    ASSERT_TRUE(child) << child.error().text();
    ASSERT_TRUE(child->wait());
    // Killed or finished first, the launcher that would have settled it never ran.
    ASSERT_TRUE(fs::exists(record));

    LauncherRun run = run_launcher(xdg, "--uninstall-game", world.root().path() / "out.txt");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(game_files_under(library), std::vector<fs::path>{});
    EXPECT_EQ(game_files_under(target), std::vector<fs::path>{});
    auto after = load_settings(data);
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_TRUE(after->library == library || after->library == target) << after->library;
  }
}

#endif

}  // namespace
}  // namespace vendrel::testing
