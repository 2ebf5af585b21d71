// Bringing the running launcher's window to the front when the player starts the launcher a
// second time: the second start still ends with "Vendrel is already running", but first it
// asks the running one to show itself, which is what a player who double-clicks the icon again
// wants.
//
// Linux: the running launcher listens on a local socket named after its data folder, in a
// folder where only this user can make one ($XDG_RUNTIME_DIR, else the data folder, else a 0700
// folder of the user's own in /tmp; one another user owns or may enter is refused, by the
// listener and by the second start alike), and only this user's processes are heard. Requests
// that wait together are heard as one. A request comes in on the listener's own thread and the
// window raises itself, which works the same on any X11 or Wayland desktop that lets a window
// raise itself. Windows: the second start finds the launcher's window and
// brings it to the front itself, which the system allows the process the player just started.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.h"

namespace vendrel::platform {

class RaiseListener {
 public:
  // Listens for requests to raise the window of the launcher of `data_folder`; `on_request`
  // runs on the listener's thread, once for the requests that came in together, and must not
  // block. A socket left by a launcher that ended without removing it is taken over. Windows needs
  // no listener: there it listens to nothing. A listener that cannot start is an error the window
  // can do without.
  [[nodiscard]] static Result<std::unique_ptr<RaiseListener>> start(
      const std::filesystem::path& data_folder, std::function<void()> on_request);
  RaiseListener(const RaiseListener&) = delete;
  RaiseListener& operator=(const RaiseListener&) = delete;
  // Stops listening and waits for the listener's thread.
  ~RaiseListener();

  struct State;

 private:
  explicit RaiseListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Asks the launcher that runs for `data_folder` to bring its window to the front. Best effort
// and quick: it returns at once when no launcher's window listens.
void ask_running_launcher_to_raise(const std::filesystem::path& data_folder);

}  // namespace vendrel::platform
