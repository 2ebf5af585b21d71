// The launcher executable: the entry routine with each run mode wired to its subsystem.
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "gui/window.h"
#include "install/move_store.h"
#include "install/slots.h"
#include "install/uninstall.h"
#include "platform/command_line.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "release/verify.h"
#include "selfupdate/selfupdate.h"
#include "shell/entry.h"

// The test launcher of the self-update tests and the demo is this program built with another
// version; the product always says the build's own.
#ifndef VENDREL_LAUNCHER_VERSION
#define VENDREL_LAUNCHER_VERSION vendrel::build::launcher_version
#endif

namespace {

vendrel::LauncherSelf launcher_self() {
  vendrel::LauncherSelf self;
  self.version = std::string(VENDREL_LAUNCHER_VERSION);
  // Unknown, the launcher just never replaces itself.
  if (auto executable = vendrel::platform::current_executable()) self.executable = *executable;
  // A new launcher proving itself after a self-update runs from the swap's incoming name, which
  // takes the entry's name once its window has drawn a frame: that name is its own.
  const std::u8string name = self.executable.filename().u8string();
  if (vendrel::is_incoming_name(std::string(name.begin(), name.end()))) {
    if (auto entry = vendrel::path_from_utf8(vendrel::ReleaseTrust::built_in().launcher_entry))
      self.executable = self.executable.parent_path() / *entry;
  }
  return self;
}

// A move that a kill cut short leaves its record in the data folder and the game in one of two
// places, perhaps not the one the settings name: it is settled first, so the uninstall removes
// the place that holds the game and leaves no half of it behind. Nothing goes if it cannot be.
vendrel::Status uninstall_game(const std::filesystem::path& data_folder,
                               const vendrel::Settings& settings) {
  const std::filesystem::path record = data_folder / vendrel::store_move_file_name;
  constexpr std::string_view unsettled =
      "The game was being moved and the move could not be finished, so nothing was removed";
  auto kept = vendrel::settle_store_move(record, settings.library);
  if (!kept) return vendrel::fail(std::move(kept).error().context(std::string(unsettled)));
  if (*kept != settings.library) {
    vendrel::Settings moved = settings;
    moved.library = *kept;
    if (auto saved = vendrel::save_settings(data_folder, moved); !saved)
      return vendrel::fail(std::move(saved).error().context(std::string(unsettled)));
    // The settings name the new place: the record has nothing more to say. One left behind is
    // let go at the next start just the same.
    (void)vendrel::settle_store_move(record, *kept);
  }
  return vendrel::uninstall(vendrel::store_folder_of(*kept), vendrel::ReleaseTrust::built_in());
}

vendrel::RunModes run_modes() {
  vendrel::RunModes modes;
  modes.launcher = launcher_self();
  modes.apply_release = [self = modes.launcher](const std::filesystem::path& data_folder) {
    return vendrel::apply_release(data_folder, self, vendrel::ReleaseTrust::built_in());
  };
  modes.startup_step = [self = modes.launcher](const std::filesystem::path& data_folder) {
    return vendrel::startup_step(data_folder, self);
  };
  modes.uninstall_game = [](const std::filesystem::path& data_folder,
                            const vendrel::Settings& settings) {
    return uninstall_game(data_folder, settings);
  };
  modes.open_window = [](vendrel::WindowStart& start) { return vendrel::gui::run_window(start); };
  return modes;
}

}  // namespace

int main(int argc, char** argv) {
  vendrel::platform::prepare_standard_streams();
  const std::vector<std::string> args = vendrel::platform::command_line_arguments(argc, argv);
  return vendrel::run_launcher(args, run_modes());
}
