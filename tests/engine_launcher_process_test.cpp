// The launcher executable as a real process: "--uninstall-game" against a real store (the
// single-instance refusal is covered with the entry routine's tests). Linux edition only:
// there the data folder follows XDG_DATA_HOME, while under Wine the known folder is fixed by
// the prefix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "install/slots.h"
#include "shell/settings.h"
#include "tests/engine_world.h"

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

#endif

}  // namespace
}  // namespace vendrel::testing
