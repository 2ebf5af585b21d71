#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"

extern char** environ;

namespace vendrel::platform {

Process::Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
  pid_ = std::exchange(other.pid_, -1);
  return *this;
}

// A child that is never waited for stays a zombie until the launcher ends; that is the price
// of leaving it running, and the launcher only does so when a job is abandoned.
Process::~Process() = default;

namespace {

ProcessExit exit_of(int status) {
  ProcessExit exit;
  if (WIFSIGNALED(status)) {
    exit.way = ProcessExit::Way::signal;
    exit.signal = WTERMSIG(status);
    if (const char* abbrev = ::sigabbrev_np(exit.signal)) {
      exit.signal_name = std::string("SIG") + abbrev;
    }
  } else {
    exit.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  }
  return exit;
}

}  // namespace

Result<ProcessExit> Process::wait() {
  if (pid_ < 0) return fail("No process to wait for");
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid_, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0) return fail(os_error("Could not wait for the program", errno));
  pid_ = -1;
  return exit_of(status);
}

Result<std::optional<ProcessExit>> Process::wait_for(std::chrono::milliseconds limit) {
  if (pid_ < 0) return fail("No process to wait for");
  // waitpid has no time-out; a short poll keeps the answer within a few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended < 0 && errno != EINTR) return fail(os_error("Could not wait for the program", errno));
    if (ended == pid_) {
      pid_ = -1;
      return exit_of(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<ProcessExit>();
    ::usleep(2000);
  }
}

Status Process::kill() {
  if (pid_ < 0) return fail("No process to end");
  // A child that ended but was not waited for is a zombie: the signal still finds it.
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH)
    return fail(os_error("Could not end the program", errno));
  return {};
}

std::uint64_t Process::id() const { return pid_ < 0 ? 0 : static_cast<std::uint64_t>(pid_); }

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

namespace {

// The process's state letter from /proc/ID/stat ('R', 'S', 'Z', ...), and its start in
// milliseconds since 1970; nothing when no such process is left.
struct ProcessLook {
  char state = '?';
  std::int64_t started_ms = 0;
};

std::optional<ProcessLook> look_at(std::uint64_t id) {
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may hold anything, a ')' too: the fields start after the last one.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  ProcessLook look;
  fields >> look.state;
  // Fields 4 to 21, then the start in clock ticks since boot (field 22).
  std::string skipped;
  for (int field = 4; field <= 21; ++field) fields >> skipped;
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return look;
  std::ifstream uptime_file("/proc/stat");
  std::string key;
  long long boot_s = 0;
  while (uptime_file >> key) {
    if (key == "btime") {
      uptime_file >> boot_s;
      break;
    }
  }
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (boot_s > 0 && per_second > 0)
    look.started_ms = boot_s * 1000 + static_cast<std::int64_t>(ticks * 1000 / per_second);
  return look;
}

}  // namespace

Result<bool> wait_for_other_process(std::uint64_t id, std::int64_t started_before_ms,
                                    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (bool first = true;; first = false) {
    auto look = look_at(id);
    if (!look || look->state == 'Z' || look->state == 'X') return true;
    // The boot time is counted in whole seconds and drifts a little: a second's grace.
    if (first && look->started_ms > started_before_ms + 1000) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(2000);
  }
}

Result<std::filesystem::path> current_executable() {
  std::error_code code;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) return fail(Error("Could not find the launcher's own file").with_cause(code.message()));
  return self;
}

Result<Process> start_process(const std::filesystem::path& program,
                              std::span<const std::string> arguments,
                              const std::filesystem::path& working_folder) {
  std::string program_text = program.string();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(program_text.data());
  std::vector<std::string> copies(arguments.begin(), arguments.end());
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
    return fail(os_error("Could not start " + program_text, rc));
  }
  int rc = ::posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  // The child gets the signal dispositions and mask of a fresh program, not the launcher's.
  posix_spawnattr_t attributes;
  if (rc == 0) rc = ::posix_spawnattr_init(&attributes);
  if (rc == 0) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    rc = ::posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
      Process process;
      process.pid_ = pid;
      return process;
    }
  } else {
    ::posix_spawn_file_actions_destroy(&actions);
  }
  return fail(os_error("Could not start " + program_text, rc));
}

}  // namespace vendrel::platform
