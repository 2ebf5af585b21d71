#include "shell/entry.h"

#include <cstdio>
#include <string_view>

#include "build_config.h"
#include "desktop/window_raise.h"
#include "platform/folder_lock.h"
#include "platform/known_folders.h"
#include "platform/log.h"
#include "shell/data_folder.h"
#include "shell/fatal_box.h"

namespace vendrel {
namespace {

Status missing_hook() { return fail("This run mode is not built into this launcher"); }

std::string_view process_name(std::string_view mode) {
  if (mode == "--apply-release") return "apply";
  if (mode == "--uninstall-game") return "uninstall";
  return "launcher";
}

// The log starts once the data folder is known, so that it shows as "<data>" from the first
// line on; the data folder's own failure is logged by the caller then.
void start_process_log(std::string_view mode, const std::filesystem::path& data_folder,
                       std::string_view version) {
  if (auto folder = platform::log_folder("VendrelLauncher"))
    platform::start_log(*folder, std::string(process_name(mode)));
  platform::hide_in_log(data_folder, "<data>");
  platform::log_line("Vendrel Launcher " + std::string(version) + " started" +
                     (mode.empty() ? std::string() : " with " + std::string(mode)));
}

Status run_mode(std::string_view mode, const RunModes& modes) {
  auto prepared = prepare_data_folder();
  if (!prepared) {
    if (auto folder = platform::log_folder("VendrelLauncher"))
      platform::start_log(*folder, std::string(process_name(mode)));
    return fail(std::move(prepared).error());
  }
  const std::filesystem::path data_folder = std::move(*prepared);
  start_process_log(mode, data_folder,
                    modes.launcher.version.empty() ? build::launcher_version
                                                   : std::string_view(modes.launcher.version));

  // The self-update apply step runs while the replaced launcher may still hold the lock.
  if (mode == "--apply-release")
    return modes.apply_release ? modes.apply_release(data_folder) : missing_hook();

  auto locked = lock_folder(data_folder);
  if (!locked) {
    // A player who starts the launcher again wants the one that is open.
    if (locked.error().is(ErrorKind::already_running))
      platform::ask_running_launcher_to_raise(data_folder);
    return fail(std::move(locked).error());
  }
  platform::FileLock lock = std::move(*locked);

  if (mode == "--uninstall-game") {
    VENDREL_TRY_ASSIGN(settings, load_settings(data_folder));
    if (!modes.uninstall_game) return missing_hook();
    return modes.uninstall_game(data_folder, settings);
  }

  std::optional<LauncherNotice> notice;
  if (modes.startup_step) {
    // A half-finished self-update must not keep the player from the game.
    if (auto step = modes.startup_step(data_folder); !step) {
      platform::log_error("The start-up step failed", step.error());
      const std::string text = step.error().text() + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    } else {
      notice = std::move(*step);
    }
  }
  VENDREL_TRY_ASSIGN(settings, load_settings(data_folder));
  platform::hide_in_log(settings.library, "<library>");
  if (!modes.open_window) return missing_hook();
  WindowStart start{data_folder,
                    std::move(settings),
                    lock,
                    mode == "--updated" ? LauncherReplaced::yes : LauncherReplaced::no,
                    std::move(notice),
                    modes.launcher};
  if (start.launcher.version.empty()) start.launcher.version = build::launcher_version;
  return modes.open_window(start);
}

}  // namespace

int run_launcher(std::span<const std::string> args, const RunModes& modes) {
  const std::string_view mode = args.empty() ? std::string_view() : std::string_view(args.front());
  if (mode == "--version") {
    const std::string_view version =
        modes.launcher.version.empty() ? build::launcher_version : modes.launcher.version;
    const std::string line = "Vendrel Launcher " + std::string(version) + "\n";
    const bool printed = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    // A version that could not be printed must not look like success to a script.
    return printed && std::fflush(stdout) == 0 ? 0 : 1;
  }
  Status status = run_mode(mode, modes);
  if (!status)
    platform::log_error("Ended by a failure", status.error());
  else
    platform::log_line("Ended");
  // What was logged is on disk before the message box waits for the player.
  platform::stop_log();
  if (!status) {
    show_fatal(status.error());
    return 1;
  }
  return 0;
}

}  // namespace vendrel
