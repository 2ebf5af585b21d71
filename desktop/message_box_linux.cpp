#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/message_box.h"

extern char** environ;

namespace vendrel::platform {
namespace {

struct Dialog {
  std::vector<std::string> argv;
  bool text_on_stdin = false;
};

// Starts one dialog program (searched in PATH, never through a shell) and waits for it.
// Returns false when the program could not be started, so the next one may be tried.
bool run_dialog(const Dialog& dialog, std::string_view text) {
  std::vector<char*> argv;
  for (const std::string& arg : dialog.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (dialog.text_on_stdin) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return false;
    }
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  }
  // The toolkit's own warnings stay out of the launcher's error output, which carries the
  // error text once already.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (dialog.text_on_stdin) {
    ::close(pipe_fds[0]);
    if (rc == 0) {
      std::string_view rest = text;
      while (!rest.empty()) {
        const ssize_t put = ::write(pipe_fds[1], rest.data(), rest.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(put));
      }
    }
    ::close(pipe_fds[1]);
  }
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// xmessage shows its text in one unwrapped line; long error chains are broken at spaces.
std::string wrapped(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t line = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    if (start > 0) {
      if (line > 0 && line + 1 + word.size() > width) {
        out += '\n';
        line = 0;
      } else {
        out += ' ';
        ++line;
      }
    }
    out += word;
    line += word.size();
    const std::size_t newline = word.rfind('\n');
    if (newline != std::string_view::npos) line = word.size() - newline - 1;
    start = end + 1;
  }
  return out;
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

void show_error_box(std::string_view title, std::string_view text) {
  if (!has_display()) return;
  const std::string title_text(title);
  const std::string body(text);
  const std::vector<Dialog> dialogs = {
      {{"zenity", "--error", "--no-markup", "--title=" + title_text, "--text=" + body}, false},
      {{"kdialog", "--title", title_text, "--error", body}, false},
      {{"xmessage", "-title", title_text, "-buttons", "OK", "-default", "OK", "-center", "-file",
        "-"},
       true},
  };
  for (const Dialog& dialog : dialogs) {
    if (run_dialog(dialog, dialog.text_on_stdin ? wrapped(text, 76) : body)) return;
  }
}

}  // namespace vendrel::platform
