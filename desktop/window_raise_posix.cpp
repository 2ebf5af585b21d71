#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "desktop/window_raise.h"
#include "platform/os_error.h"

namespace vendrel::platform {
namespace {

// Whether `folder` is a folder only this user can enter, judged without following a link.
bool is_private_folder(const std::string& folder) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

// Whether the socket's folder is made where it is missing: by the listener, not by a second
// start, which only looks.
enum class Purpose : unsigned char { listen, ask };

// A folder only this user can enter, created 0700 if missing. One that another user owns, or
// that others may enter, is refused: whoever could write there could put a socket of their own
// in the launcher's place.
Status check_private_folder(const std::string& folder, Purpose purpose) {
  if (purpose == Purpose::listen && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(os_error("Could not create " + folder, errno));
  if (!is_private_folder(folder)) return fail("The folder " + folder + " is not this user's own");
  return {};
}

// A folder of this user's own that no one else may write to: a socket there is the user's.
bool is_users_unwritable_by_others(const std::string& folder) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::getuid() && (status.st_mode & 022) == 0;
}

// Fills `address` with `path` where it fits.
bool set_path(sockaddr_un& address, const std::string& path) {
  if (path.size() >= sizeof address.sun_path) return false;
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Where the launcher of `data_folder` listens, somewhere only this user can make a socket: the
// session's runtime folder ($XDG_RUNTIME_DIR, the user's own and 0700); without one, the data
// folder itself; where its path is too long for a socket, a folder of the user's own in /tmp.
Result<sockaddr_un> address_for(const std::filesystem::path& data_folder, Purpose purpose) {
  const std::filesystem::path normal = data_folder.lexically_normal();
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folder's bytes
  for (const char byte : normal.native()) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ull;
  }
  // Named after the data folder, so launchers of other data folders (tests run several at
  // once) do not meet.
  char name[32];
  std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(hash));
  sockaddr_un address{};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && is_private_folder(runtime)) {
    const std::string folder = std::string(runtime) + "/vendrel-launcher";
    VENDREL_TRY(check_private_folder(folder, purpose));
    if (set_path(address, folder + name)) return address;
  }
  const std::string data = normal.native();
  if (is_users_unwritable_by_others(data) && set_path(address, data + "/.raise")) return address;
  const std::string folder = "/tmp/vendrel-launcher-" + std::to_string(::getuid());
  VENDREL_TRY(check_private_folder(folder, purpose));
  if (set_path(address, folder + name)) return address;
  return fail("No folder of this user's own holds a socket");
}

bool from_this_user(int connection) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::getuid();
}

// Whether a launcher listens at `address` (a connection is taken, and closed at once).
bool someone_listens(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return false;
  const int connected =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const bool listens = connected == 0 || errno == EAGAIN;
  ::close(probe);
  return listens;
}

}  // namespace

struct RaiseListener::State {
  int socket = -1;
  int wake = -1;  // an eventfd that ends the listener's thread
  std::string path;
  std::function<void()> on_request;
  std::thread thread;

  void listen_loop() const {
    while (true) {
      pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      // Every connection waiting is taken, and they make one request: a flood of them costs
      // the window one raise, not one each.
      bool ours = false;
      for (int connection; (connection = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        ours = from_this_user(connection) || ours;
        ::close(connection);
      }
      if (ours) on_request();
    }
  }

  ~State() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
      thread.join();
    }
    if (socket >= 0) {
      ::close(socket);
      ::unlink(path.c_str());
    }
    if (wake >= 0) ::close(wake);
  }
};

RaiseListener::RaiseListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
RaiseListener::~RaiseListener() = default;

Result<std::unique_ptr<RaiseListener>> RaiseListener::start(
    const std::filesystem::path& data_folder, std::function<void()> on_request) {
  constexpr std::string_view failure = "Could not listen for a second start";
  auto address = address_for(data_folder, Purpose::listen);
  if (!address) return fail(std::move(address).error().context(std::string(failure)));
  auto state = std::make_unique<State>();
  state->on_request = std::move(on_request);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return fail(os_error(std::string(failure), errno));
  const auto* raw_address = reinterpret_cast<const sockaddr*>(&*address);
  int bound = ::bind(socket, raw_address, sizeof *address);
  // A socket left by a launcher that ended without removing it (killed, or the power cut):
  // nobody listens there, and only this user could have made it in this folder.
  if (bound != 0 && errno == EADDRINUSE && !someone_listens(*address)) {
    ::unlink(address->sun_path);
    bound = ::bind(socket, raw_address, sizeof *address);
  }
  if (bound != 0) {
    const int error = errno;
    ::close(socket);
    return fail(os_error(std::string(failure), error));
  }
  state->socket = socket;
  state->path = address->sun_path;
  if (::listen(socket, 16) != 0) return fail(os_error(std::string(failure), errno));
  state->wake = ::eventfd(0, EFD_CLOEXEC);
  if (state->wake < 0) return fail(os_error(std::string(failure), errno));
  try {
    state->thread = std::thread([raw = state.get()] { raw->listen_loop(); });
  } catch (const std::system_error& e) {
    return fail(Error(std::string(failure)).with_cause(e.what()));
  }
  return std::unique_ptr<RaiseListener>(new RaiseListener(std::move(state)));
}

void ask_running_launcher_to_raise(const std::filesystem::path& data_folder) {
  // Only in the user's own folder: a socket anywhere else may be anybody's.
  auto address = address_for(data_folder, Purpose::ask);
  if (!address) return;
  // Never waits: a listener whose queue is full has requests enough.
  const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (connection < 0) return;
  // Connecting is the request; a launcher without a window (or none at all) refuses at once.
  (void)::connect(connection, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  ::close(connection);
}

}  // namespace vendrel::platform
