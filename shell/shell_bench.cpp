// ./scripts/bench shell: what the player waits for at start and on every settings change.
// Each figure: `name: details key=number`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/folder_lock.h"
#include "platform/write_atomic.h"
#include "shell/settings.h"
#include "testing/test_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Median and worst of `rounds` runs, in microseconds.
void measure(const char* name, const char* details, int rounds, const std::function<void()>& run) {
  // `rounds` must be at least 1, since an empty vector has neither a median nor a worst value.
  std::vector<double> micros;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    run();
    // The clock is read before push_back runs, so growth of the vector is not timed.
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // Once sorted, index size / 2 holds the median: for 200 rounds that is index 100, the upper of
  // the two middle values.
  std::sort(micros.begin(), micros.end());
  std::printf("%s: %s rounds=%d median_us=%.1f max_us=%.1f\n", name, details, rounds,
              micros[micros.size() / 2], micros.back());
}

}  // namespace

int main() {
  using namespace vendrel;
  testing::TestFolder folder;
  const Settings settings{folder.path() / "Vendrel Game", true, true, 25};
  // An untimed save first, so a folder that cannot be written ends the program with exit code 1
  // before any figure is printed.
  if (!save_settings(folder.path(), settings)) return 1;

  measure("settings_save", "settings.json through a flushed temporary file and a rename", 200, [&] {
    if (!save_settings(folder.path(), settings)) std::abort();
  });
  measure("settings_load", "read, parse and check settings.json", 2000, [&] {
    if (!load_settings(folder.path())) std::abort();
  });
  // Built outside the timed function, so filling the 1,048,576 bytes does not count.
  const std::string large(1 << 20, 'x');
  measure("write_atomic_1mib", "1 MiB through a flushed temporary file and a rename", 50, [&] {
    if (!write_atomic(folder.path() / "large.bin", large)) std::abort();
  });
  measure("instance_lock", "lock and release the data folder", 2000, [&] {
    // `lock` goes out of scope within the run, so its release is timed too.
    auto lock = lock_folder(folder.path() / "VendrelLauncher");
    if (!lock) std::abort();
  });
  return 0;
}
