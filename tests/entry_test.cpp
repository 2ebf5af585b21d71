// The launcher executable as a real process: the version line, the single-instance refusal and
// exact-case mode names, in both editions. The Linux edition's data folder follows
// XDG_DATA_HOME; the Windows edition's is the Wine prefix's own local application data folder,
// so these tests run serially there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/folder_lock.h"
#include "platform/known_folders.h"
#include "testing/files.h"
#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TestFolder;

fs::path launcher_program() {
  fs::path program(VENDREL_LAUNCHER_PROGRAM);
#ifdef _WIN32
  // The build names it by its host path; Wine shows the host's root as drive Z:.
  if (program.native().starts_with(L"/")) program = fs::path(L"Z:" + program.native());
  program.make_preferred();
#endif
  return program;
}

struct LauncherRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

using testing::read_file;

// Starts the launcher through the system's command interpreter, only to redirect its standard
// streams into files; every argument is a fixed text of this test.
LauncherRun run_launcher(const TestFolder& scratch, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {}) {
  // Files of this run's own: under Wine a helper the run started may still hold the last run's
  // redirected streams open, and cmd.exe could not open them again ("Sharing violation").
  static int runs = 0;
  const std::string run_name = std::to_string(++runs);
  const fs::path out = scratch.path() / ("out" + run_name + ".txt");
  const fs::path err = scratch.path() / ("err" + run_name + ".txt");
#ifdef _WIN32
  // No quotes: cmd.exe strips the outer pair of a quoted command; none of these paths has a
  // space (checked).
  std::string command;
  for (const std::string& assignment : environment) command += "set " + assignment + "&& ";
  command += launcher_program().string();
  for (const std::string& arg : args) command += " " + arg;
  command += " >" + out.string() + " 2>" + err.string();
  EXPECT_EQ(command.find("  "), std::string::npos);
  EXPECT_EQ(launcher_program().string().find(' '), std::string::npos);
  EXPECT_EQ(scratch.path().string().find(' '), std::string::npos);
#else
  const auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  // No dialog from a test, whatever display the test itself may have.
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY";
  for (const std::string& assignment : environment) {
    if (assignment.starts_with("-u "))
      command += " " + assignment;
    else
      command += " " + quoted(assignment);
  }
  command += " " + quoted(launcher_program().string());
  for (const std::string& arg : args) command += " " + quoted(arg);
  command += " >" + quoted(out.string()) + " 2>" + quoted(err.string());
#endif
  const int status = std::system(command.c_str());
  LauncherRun run;
#ifdef _WIN32
  run.exit_code = status;
#else
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// Where the launcher under test keeps its data, and the variables that put it there.
struct DataFolder {
  fs::path path;
  std::vector<std::string> environment;
};

DataFolder data_folder_for(const TestFolder& scratch) {
#ifdef _WIN32
  (void)scratch;
  return {*platform::local_app_data_folder() / "VendrelLauncher", {}};
#else
  return {scratch.path() / "share" / "VendrelLauncher",
          {"XDG_DATA_HOME=" + (scratch.path() / "share").string()}};
#endif
}

TEST(LauncherEntry, version_prints_one_line_even_without_a_data_folder) {
  TestFolder scratch;
#ifdef _WIN32
  const std::vector<std::string> nowhere = {"LOCALAPPDATA=" +
                                            (scratch.path() / "nowhere").string()};
#else
  const std::vector<std::string> nowhere = {"-u HOME", "-u XDG_DATA_HOME"};
#endif
  for (const auto& environment : {nowhere, data_folder_for(scratch).environment}) {
    SCOPED_TRACE(::testing::PrintToString(environment));
    const LauncherRun run = run_launcher(scratch, {"--version"}, environment);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Vendrel Launcher 1.9.0\n");
    EXPECT_EQ(run.err, "");
  }
#ifndef _WIN32
  EXPECT_FALSE(fs::exists(scratch.path() / "share"));  // nothing else is touched
  const LauncherRun none = run_launcher(scratch, {}, nowhere);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "No app data folder\n");
#endif
}

TEST(LauncherEntry, second_launcher_is_refused_while_the_lock_is_held) {
  TestFolder scratch;
  const DataFolder data = data_folder_for(scratch);
  auto lock = lock_folder(data.path);
  ASSERT_TRUE(lock) << lock.error().text();

  // Wrong-case mode names are ordinary starts, so they meet the lock too.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--updated"},
                                               {"--uninstall-game"},
                                               {"--VERSION"},
                                               {"--Apply-Release"},
                                               {"--play", "--version"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const LauncherRun run = run_launcher(scratch, args, data.environment);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.starts_with("Vendrel is already running: ")) << run.err;
    EXPECT_EQ(run.out, "");
  }

  const LauncherRun version = run_launcher(scratch, {"--version", "--updated"}, data.environment);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "Vendrel Launcher 1.9.0\n");
  // Applying a staged launcher runs while the old one may still be shutting down, so it never
  // waits for or meets the lock (whether there was anything to apply is its own business).
  const LauncherRun apply = run_launcher(scratch, {"--apply-release"}, data.environment);
  EXPECT_EQ(apply.err.find("Vendrel is already running"), std::string::npos) << apply.err;
}

}  // namespace
}  // namespace vendrel
