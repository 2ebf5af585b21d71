// The apply step as the staged launcher runs it, for the apply step's tests: with the test's
// own signing key, and, at the step it is told, killed on the spot (SIGKILL; Windows: ended at
// once), which no code of the process can tidy up after, just as a power cut would leave it.
//
// Every step it reaches is noted in DATA_FOLDER/apply-steps.log first, for tests that wait for
// one.
//
// usage: selfupdate_apply_child DATA_FOLDER KEY_HEX VERSION START_WAIT_MS [KILL_AT_STEP
//                               [EXIT_WAIT_MS]]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "build_config.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "selfupdate/selfupdate.h"

int main(int argc, char** argv) {
  using namespace vendrel;
  platform::prepare_standard_streams();
  const auto args = platform::command_line_arguments(argc, argv);
  if (args.size() < 4) return 2;
  const std::filesystem::path data = std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(args[0].data()), args[0].size()));
  LauncherSelf self{args[2], {}};
  if (auto executable = platform::current_executable()) self.executable = *executable;
  ApplyOptions options;
  options.lock_wait = std::chrono::milliseconds(30000);
  options.start_wait = std::chrono::milliseconds(std::stoll(args[3]));
  if (args.size() > 5) options.exit_wait = std::chrono::milliseconds(std::stoll(args[5]));
  const std::string kill_at = args.size() > 4 ? args[4] : "";
  options.observer = [&](std::string_view step) {
    {
      std::ofstream log(data / "apply-steps.log", std::ios::app | std::ios::binary);
      log << step << "\n";
    }
    if (step != kill_at) return;
#ifdef _WIN32
    std::_Exit(0xDEAD);
#else
    std::raise(SIGKILL);
#endif
  };
  const ReleaseTrust trust = ReleaseTrust::for_platform(args[1], build::platform_name);
  if (Status applied = apply_release(data, self, trust, options); !applied) {
    std::fprintf(stderr, "%s\n", applied.error().text().c_str());
    return 1;
  }
  return 0;
}
