// What tests, benchmarks and the demo can ask of the sample game through its environment,
// so a launcher's handling of the game can be exercised without a person at the window:
//
//   VENDREL_SAMPLE_RECORD=FILE         write the working folder and every argument to FILE
//   VENDREL_SAMPLE_EXIT=CODE           exit with CODE at once, without a window
//   VENDREL_SAMPLE_EXIT_AFTER_MS=N     wait N milliseconds first (exit code: VENDREL_SAMPLE_EXIT
//                                      or 0), without a window
//   VENDREL_SAMPLE_SIGNAL=N            POSIX: end by raising signal N, without a window
//
// The record file holds "cwd=" and the folder on the first line, then "arg=" and one argument
// per line, in order, UTF-8.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vendrel::sample {

// `args` are the arguments after the program name. Returns the exit code when a variable asks
// the game to end without a window.
std::optional<int> run_test_hooks(const std::vector<std::string>& args);

// True when the arguments ask for the solo room.
bool is_solo(const std::vector<std::string>& args);

}  // namespace vendrel::sample
