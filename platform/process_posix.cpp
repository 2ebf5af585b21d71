#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

Result<ProcessExit> Process::wait() {
  if (pid_ < 0) return fail("No process to wait for");
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid_, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0) return fail(os_error("Could not wait for the program", errno));
  pid_ = -1;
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
