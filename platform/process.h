// Starting a program and waiting for it to end: the game the launcher hands over to. The
// program gets an argument vector, never a shell command line, so no argument can change what
// runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vendrel::platform {

// How a child process ended.
struct ProcessExit {
  enum class Way : unsigned char {
    exit_code,  // it returned or called exit (Windows: every ending, including crashes)
    signal,     // POSIX only: a signal killed it
  };
  Way way = Way::exit_code;
  std::uint32_t code = 0;   // the exit code (POSIX: 0-255; Windows: the full DWORD)
  int signal = 0;           // the signal's number when way == signal
  std::string signal_name;  // "SIGSEGV"; empty when the system knows no name

  bool succeeded() const { return way == Way::exit_code && code == 0; }
};

// A started child. Move-only; owned by one thread. Dropping it without wait() leaves the child
// running on its own.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Blocks until the child ends. May be called once.
  [[nodiscard]] Result<ProcessExit> wait();
  // Waits at most `limit` for the child to end: its ending, or nothing while it still runs.
  // Once an ending was returned the process is waited for (as after wait()).
  [[nodiscard]] Result<std::optional<ProcessExit>> wait_for(std::chrono::milliseconds limit);
  // Ends the child at once (SIGKILL / TerminateProcess); wait() then reports the ending. A
  // child that has already ended is no error.
  [[nodiscard]] Status kill();
  // The system's number for the child (for tests and logs).
  std::uint64_t id() const;

 private:
  friend Result<Process> start_process(const std::filesystem::path&, std::span<const std::string>,
                                       const std::filesystem::path&);
#ifdef _WIN32
  void* handle_ = nullptr;
  std::uint64_t id_ = 0;
#else
  int pid_ = -1;
#endif
};

// The system's number for this program.
std::uint64_t current_process_id();

// Waits at most `limit` for the process numbered `id`, which need not be a child of this one, to
// end. True once it has ended, or when no process of that number runs any more, or when the one
// that has it was started after `started_before_ms` (wall clock, milliseconds since 1970) and so
// is another program that was given the number again; false when it still runs at the end.
// Linux: a process that has ended but was not yet waited for by its parent counts as ended.
[[nodiscard]] Result<bool> wait_for_other_process(std::uint64_t id, std::int64_t started_before_ms,
                                                  std::chrono::milliseconds limit);

// The path of the running program's own executable file, links resolved (/proc/self/exe,
// GetModuleFileNameW).
[[nodiscard]] Result<std::filesystem::path> current_executable();

// Starts `program` (an absolute path, not searched for) with `arguments` (UTF-8, after the
// program name, which is the program path) in `working_folder`. The child inherits the
// environment and the standard streams, and no other handle. Windows: CreateProcessW with the
// program as the application name and a command line quoted so that the C runtime's parser
// gives back exactly these arguments. Under Wine a host (Linux) program starts without a
// handle: its Process can be neither waited for nor killed, and its id() is 0.
[[nodiscard]] Result<Process> start_process(const std::filesystem::path& program,
                                            std::span<const std::string> arguments,
                                            const std::filesystem::path& working_folder);

// One argument quoted for a Windows command line under the MSVCRT rules: unchanged when it
// holds no space, tab, line feed, vertical tab or quote and is not empty; otherwise in quotes,
// with each quote preceded by a backslash and the backslashes before a quote or the closing
// quote doubled.
std::string quote_windows_argument(std::string_view argument);

}  // namespace vendrel::platform
