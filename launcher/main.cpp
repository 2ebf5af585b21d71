// The launcher executable: the entry routine with each run mode wired to its subsystem.
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "shell/entry.h"

namespace {

vendrel::RunModes run_modes() {
  vendrel::RunModes modes;
  // Nothing is ever staged by a launcher without a self-update, so there is nothing to apply
  // and nothing to finish at start.
  modes.apply_release = [](const std::filesystem::path&) -> vendrel::Status { return {}; };
  modes.startup_step = [](const std::filesystem::path&) -> vendrel::Status { return {}; };
  modes.uninstall_game = [](const vendrel::Settings&,
                            const std::filesystem::path&) -> vendrel::Status {
    return vendrel::fail("Uninstalling is not built into this launcher yet");
  };
  modes.open_window = [](vendrel::WindowStart&) -> vendrel::Status {
    return vendrel::fail("The window is not built into this launcher yet");
  };
  return modes;
}

}  // namespace

int main(int argc, char** argv) {
  vendrel::platform::prepare_standard_streams();
  const std::vector<std::string> args = vendrel::platform::command_line_arguments(argc, argv);
  return vendrel::run_launcher(args, run_modes());
}
