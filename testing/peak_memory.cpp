/*
 * Reads the process's memory figures from /proc: the constructor resets the peak, then notes the
 * resident size that rise_mib() later subtracts.
 */
#include "testing/peak_memory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace vendrel::testing {

namespace {

// A "Vm...: N kB" line of /proc/self/status in MiB, or -1.
double status_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) != 0) continue;
    // The number follows the key after blanks: "VmHWM:  2048 kB" gives 2048 / 1024 = 2.
    std::istringstream fields(line.substr(key.size()));
    double kib = 0;
    if (fields >> kib) return kib / 1024;
  }
  return -1;
}

}  // namespace

PeakMemory::PeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
  resident_at_start_mib_ = status_mib("VmRSS:");
}

double PeakMemory::rise_mib() const {
  const double peak = status_mib("VmHWM:");
  // A failed reading at either end gives -1, not a difference.
  if (peak < 0 || resident_at_start_mib_ < 0) return -1;
  return peak - resident_at_start_mib_;
}

}  // namespace vendrel::testing
