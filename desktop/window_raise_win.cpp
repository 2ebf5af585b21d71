#include <windows.h>

#include "desktop/launcher_window_win.h"
#include "desktop/window_raise.h"

namespace vendrel::platform {

struct RaiseListener::State {};

RaiseListener::RaiseListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
RaiseListener::~RaiseListener() = default;

Result<std::unique_ptr<RaiseListener>> RaiseListener::start(const std::filesystem::path&,
                                                            std::function<void()>) {
  // The second start raises the window itself (below).
  return std::unique_ptr<RaiseListener>(new RaiseListener(std::make_unique<State>()));
}

void ask_running_launcher_to_raise(const std::filesystem::path&) {
  // One data folder per user, and the window lives on the user's desktop: the launcher's window
  // there is the running launcher's. This process is the one the player just started, so the
  // system lets it hand the foreground to that window.
  HWND window = FindWindowW(launcher_window_class, nullptr);
  if (window == nullptr) return;
  // Asynchronous: a launcher that is busy must not hold up the second start.
  if (IsIconic(window)) ShowWindowAsync(window, SW_RESTORE);
  // On top of the other windows, and given the keyboard (the foreground alone does not restack
  // a window everywhere, under Wine for one).
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  SetForegroundWindow(window);
}

}  // namespace vendrel::platform
