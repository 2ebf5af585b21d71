/*
 * Finds programs on PATH, reads environment variables, and runs a program while collecting its two
 * output streams. A run builds the argument and environment arrays, spawns the child with its
 * streams tied to pipes, and polls both pipes in one loop until they end or the time limit passes.
 * Only then is the child reaped and its status turned into an exit code. The parent has to give up
 * its own write ends before that loop, or the pipes would never report their end.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/program_output.h"

extern char** environ;

namespace vendrel::platform {
namespace {

// Owns both ends of a pipe, so every early return closes them. -1 marks an end as not held; code
// that closes one by hand must set it to -1, or the destructor would close that number again.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const std::filesystem::path direct(name);
  if (direct.is_absolute()) {
    if (::access(direct.c_str(), X_OK) == 0) return direct;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  // The fallback list serves only an unset PATH; one that is set but empty finds nothing.
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // After the last entry there is no colon, and the emptied view ends the loop. With
    // "/usr/bin::bin:/opt" only /usr/bin and /opt are looked into.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty or relative entry would search the working folder; skip it.
    if (folder.empty() || folder.front() != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> environment_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

Result<ProgramOutput> run_for_output(const std::filesystem::path& program,
                                     std::span<const std::string> arguments,
                                     const std::map<std::string, std::string>& extra_environment,
                                     const OutputLimits& limits) {
  const std::string what = "Could not run " + program.string();
  Pipe out, err;
  int fds[2];
  // O_CLOEXEC keeps the original pipe ends out of the started program; the copies that dup2 makes
  // as descriptors 1 and 2 do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(what, errno));
  out.read = fds[0];
  out.write = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(what, errno));
  err.read = fds[0];
  err.write = fds[1];

  std::vector<std::string> argument_copies;
  argument_copies.push_back(program.string());
  argument_copies.insert(argument_copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of argument_copies, so that vector must be complete first
  // and stay unchanged until the spawn.
  for (std::string& a : argument_copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment_copies;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string key(entry.substr(0, entry.find('=')));
    // An inherited variable that the caller overrides is left out, so the child does not get two
    // entries with the same name.
    if (!extra_environment.contains(key)) environment_copies.emplace_back(entry);
  }
  for (const auto& [key, value] : extra_environment)
    environment_copies.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : environment_copies) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child performs these actions in the order they were added, before the program is executed.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  if (!limits.working_folder.empty())
    ::posix_spawn_file_actions_addchdir_np(&actions, limits.working_folder.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return fail(os_error(what, rc));
  ::close(out.write);
  // While this process holds a write end, reading the pipe never reaches end of file, even after
  // the child has ended.
  out.write = -1;
  ::close(err.write);
  err.write = -1;

  ProgramOutput result;
  pollfd polls[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  char buffer[4096];
  const auto deadline =
      std::chrono::steady_clock::now() + limits.time_limit.value_or(std::chrono::milliseconds(0));
  bool timed_out = false;
  while (open_streams > 0) {
    int wait_ms = -1;
    if (limits.time_limit) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      // The cast above rounds down, so one millisecond is added: with 2.7 ms left poll waits 3,
      // not 2, and does not wake just short of the deadline. Waits are cut to 60000 ms, and a
      // longer limit simply takes several rounds.
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000));
    }
    const int ready = ::poll(polls, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // With a limit of 1000 and 900 bytes held, a read of 4096 adds 100. Reading goes on once
        // the sink is full, because a child facing a full pipe would block.
        const std::size_t room = limits.bytes - std::min(limits.bytes, sinks[i]->size());
        sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished stream is no longer watched; the Pipe
        // object still closes the real one.
        polls[i].fd = -1;
        --open_streams;
      }
    }
  }
  // A program past its time is ended; what it started and left holding the pipes no longer
  // keeps this call waiting, as the pipes are not read any more.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  // Reaps the child after a kill as well, so no zombie is left behind; a wait interrupted by a
  // signal is repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(what, errno));
  }
  if (timed_out)
    return fail(Error(what).with_cause("it did not end within " +
                                       std::to_string(limits.time_limit->count()) + " ms"));
  // A program killed by SIGKILL, signal 9, reports 128 + 9 = 137.
  result.exit_code = WIFSIGNALED(status) ? 128u + static_cast<std::uint32_t>(WTERMSIG(status))
                                         : static_cast<std::uint32_t>(WEXITSTATUS(status));
  return result;
}

}  // namespace vendrel::platform
