#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/os_error.h"
#include "platform/window_raise.h"

namespace vendrel::platform {
namespace {

// An abstract socket: no file to leave behind, gone with the process. Named after the user and
// the data folder, so launchers of other data folders (tests run several at once) do not meet.
sockaddr_un address_for(const std::filesystem::path& data_folder, socklen_t& length) {
  const std::filesystem::path folder = data_folder.lexically_normal();
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folder's bytes
  for (const char byte : folder.native()) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ull;
  }
  char name[80];
  const int size =
      std::snprintf(name, sizeof name, "vendrel-launcher-%u-%016llx",
                    static_cast<unsigned>(::getuid()), static_cast<unsigned long long>(hash));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  std::memcpy(address.sun_path + 1, name, static_cast<std::size_t>(size));
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return address;
}

bool from_this_user(int connection) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::getuid();
}

}  // namespace

struct RaiseListener::State {
  int socket = -1;
  int wake = -1;  // an eventfd that ends the listener's thread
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
      const int connection = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      const bool ours = from_this_user(connection);
      ::close(connection);
      if (ours) on_request();
    }
  }

  ~State() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
      thread.join();
    }
    if (socket >= 0) ::close(socket);
    if (wake >= 0) ::close(wake);
  }
};

RaiseListener::RaiseListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
RaiseListener::~RaiseListener() = default;

Result<std::unique_ptr<RaiseListener>> RaiseListener::start(
    const std::filesystem::path& data_folder, std::function<void()> on_request) {
  auto state = std::make_unique<State>();
  state->on_request = std::move(on_request);
  state->socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->socket < 0) return fail(os_error("Could not listen for a second start", errno));
  socklen_t length = 0;
  const sockaddr_un address = address_for(data_folder, length);
  if (::bind(state->socket, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(state->socket, 4) != 0)
    return fail(os_error("Could not listen for a second start", errno));
  state->wake = ::eventfd(0, EFD_CLOEXEC);
  if (state->wake < 0) return fail(os_error("Could not listen for a second start", errno));
  try {
    state->thread = std::thread([raw = state.get()] { raw->listen_loop(); });
  } catch (const std::system_error& e) {
    return fail(Error("Could not listen for a second start").with_cause(e.what()));
  }
  return std::unique_ptr<RaiseListener>(new RaiseListener(std::move(state)));
}

void ask_running_launcher_to_raise(const std::filesystem::path& data_folder) {
  // Never waits: a listener whose queue is full has requests enough.
  const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (connection < 0) return;
  socklen_t length = 0;
  const sockaddr_un address = address_for(data_folder, length);
  // Connecting is the request; a launcher without a window (or none at all) refuses at once.
  (void)::connect(connection, reinterpret_cast<const sockaddr*>(&address), length);
  ::close(connection);
}

}  // namespace vendrel::platform
