// A launcher stand-in for the apply step's tests: answers "--version" like the launcher, and on
// "--updated" notes its start in VENDREL_FAKE_DATA/fake-starts.log and reports a healthy start
// as the launcher's window does after its first frame, unless told to fail
// (VENDREL_FAKE_FAIL_VERSION: exit code 3) or to hang (VENDREL_FAKE_HANG_VERSION) for its
// version. A hanging one notes its process number in fake-hung.pid and ends, never having
// reported, once release-hang exists; with VENDREL_FAKE_STAY a healthy one runs on after its
// report until release-stay exists, as a player's launcher does. Built twice, as the old (1.9.0)
// and the new (2.0.0) launcher. "--hold FILE" stands for a launcher that still runs from its file:
// it ends once FILE exists.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/command_line.h"
#include "platform/process.h"
#include "selfupdate/selfupdate.h"

int main(int argc, char** argv) {
  vendrel::platform::prepare_standard_streams();
  const auto args = vendrel::platform::command_line_arguments(argc, argv);
  const std::string version = VENDREL_FAKE_VERSION;
  const std::string mode = args.empty() ? "" : args.front();
  if (mode == "--version") {
    std::printf("Vendrel Launcher %s\n", version.c_str());
    return 0;
  }
  if (mode == "--hold" && args.size() > 1) {
    const std::filesystem::path until = std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(args[1].data()), args[1].size()));
    std::error_code code;
    while (!std::filesystem::exists(until, code))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  }
  const char* data = std::getenv("VENDREL_FAKE_DATA");
  if (data == nullptr) return 2;
  {
    std::ofstream log(std::filesystem::path(data) / "fake-starts.log",
                      std::ios::app | std::ios::binary);
    log << version << " " << mode << "\n";
  }
  if (mode != "--updated") return 0;
  if (const char* fail = std::getenv("VENDREL_FAKE_FAIL_VERSION"); fail && version == fail)
    return 3;
  const std::filesystem::path folder(data);
  auto wait_for = [&](const char* name) {
    std::error_code code;
    while (!std::filesystem::exists(folder / name, code))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  if (const char* hang = std::getenv("VENDREL_FAKE_HANG_VERSION"); hang && version == hang) {
    std::ofstream(folder / "fake-hung.pid.tmp", std::ios::binary)
        << vendrel::platform::current_process_id();
    std::filesystem::rename(folder / "fake-hung.pid.tmp", folder / "fake-hung.pid");
    wait_for("release-hang");
    return 5;
  }
  if (!vendrel::report_started(data, vendrel::LauncherSelf{version, {}})) return 4;
  if (std::getenv("VENDREL_FAKE_STAY") != nullptr) wait_for("release-stay");
  return 0;
}
