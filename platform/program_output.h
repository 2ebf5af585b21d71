// Running a helper program to completion and collecting what it printed: the desktop's
// dialogs and folder lookups (Linux), powershell.exe (Windows), a staged launcher asked for its
// version. The program gets an argument vector, never a shell command line. Blocks until the
// program ends or its time is up: off the window thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vendrel::platform {

struct ProgramOutput {
  std::uint32_t exit_code = 0;  // POSIX: a program killed by a signal reports 128 + signal
  std::string out;              // standard output
  std::string err;              // standard error
};

// How much of a program's output is kept, how long it may run, and where.
struct OutputLimits {
  std::size_t bytes = 1 << 20;  // kept of each stream; the rest is read and dropped
  // Past this the program is ended (SIGKILL / TerminateProcess) and the run fails; none waits
  // for as long as it takes.
  std::optional<std::chrono::milliseconds> time_limit;
  std::filesystem::path working_folder;  // empty: this process's
};

// Where `name` is found on PATH (POSIX) or the absolute `name` itself; nothing when absent.
std::optional<std::filesystem::path> find_program(std::string_view name);

// The value of the environment variable `name` in this process (UTF-8); nothing when it is
// unset or empty.
std::optional<std::string> environment_value(std::string_view name);

// Starts `program` (absolute) with `arguments` (UTF-8) and `extra_environment` added to the
// inherited environment, with standard input empty, and waits for it within `limits`. Fails
// with "Could not run <program>" over the OS's text, or over "it did not end within N ms".
[[nodiscard]] Result<ProgramOutput> run_for_output(
    const std::filesystem::path& program, std::span<const std::string> arguments,
    const std::map<std::string, std::string>& extra_environment = {},
    const OutputLimits& limits = {});

}  // namespace vendrel::platform
