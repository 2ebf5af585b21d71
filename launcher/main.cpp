// The launcher executable: the entry routine with each run mode wired to its subsystem.
#include <string>
#include <vector>

#include "gui/window.h"
#include "install/uninstall.h"
#include "platform/command_line.h"
#include "release/verify.h"
#include "selfupdate/selfupdate.h"
#include "shell/entry.h"

namespace {

vendrel::RunModes run_modes() {
  vendrel::RunModes modes;
  modes.apply_release = [](const std::filesystem::path& data_folder) {
    return vendrel::apply_release(data_folder);
  };
  modes.startup_step = [](const std::filesystem::path& data_folder) {
    return vendrel::startup_step(data_folder);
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
