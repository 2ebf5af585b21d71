// The entry routine: picks the run mode from the first command-line argument, prepares the
// data folder, takes the single-instance lock and runs the mode. Every failure that reaches it
// is shown once (show_fatal) and ends the process with exit code 1.
//
//   "--version"         prints "Vendrel Launcher 1.9.0" and a line feed; touches nothing else
//   "--apply-release"   apply_release(data folder); no lock is taken (the apply step takes it
//                       once the launcher it replaces has let go of it)
//   "--uninstall-game"  lock, load settings, uninstall_game(data folder, settings)
//   "--updated"         normal start, with WindowStart::updated set
//   anything else/none  normal start: lock, startup_step (its failure goes to standard error and
//                       the start goes on; the notice it yields goes to the window), load
//                       settings, open_window until the window closes
//
// Only the first argument after the program name counts, matched exactly (letter case too).
// Hooks run on the calling (main) thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "platform/lock.h"
#include "shell/launcher_self.h"
#include "shell/settings.h"

namespace vendrel {

enum class LauncherReplaced : unsigned char { no, yes };

struct WindowStart {
  std::filesystem::path data_folder;
  Settings settings;
  platform::FileLock& lock;  // the data folder's lock, held until the process ends
  LauncherReplaced updated = LauncherReplaced::no;  // "--updated" was given
  // What the start-up step found of an earlier self-update, for the first frame.
  std::optional<LauncherNotice> notice;
  LauncherSelf launcher;  // who runs
};

struct RunModes {
  // Who runs: "--version" prints its version (a test launcher built with another version says
  // so), and the window's self-update needs its file. An empty version is this build's.
  LauncherSelf launcher;
  std::function<Status(const std::filesystem::path& data_folder)> apply_release;
  // The data folder too: a move a kill cut short is settled there before anything goes.
  std::function<Status(const std::filesystem::path& data_folder, const Settings& settings)>
      uninstall_game;
  std::function<Result<std::optional<LauncherNotice>>(const std::filesystem::path& data_folder)>
      startup_step;
  std::function<Status(WindowStart& start)> open_window;
};

// `args` holds the arguments after the program name, as UTF-8. Returns the process exit code.
int run_launcher(std::span<const std::string> args, const RunModes& modes);

}  // namespace vendrel
