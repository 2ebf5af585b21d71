// The launcher executable: the entry routine with each run mode wired to its subsystem.
#include <string>
#include <vector>

#include "build_config.h"
#include "gui/window.h"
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

vendrel::RunModes run_modes() {
  vendrel::RunModes modes;
  modes.launcher = launcher_self();
  modes.apply_release = [self = modes.launcher](const std::filesystem::path& data_folder) {
    return vendrel::apply_release(data_folder, self, vendrel::ReleaseTrust::built_in());
  };
  modes.startup_step = [self = modes.launcher](const std::filesystem::path& data_folder) {
    return vendrel::startup_step(data_folder, self);
  };
  modes.uninstall_game = [](const vendrel::Settings&, const std::filesystem::path& store_folder) {
    return vendrel::uninstall(store_folder, vendrel::ReleaseTrust::built_in());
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
