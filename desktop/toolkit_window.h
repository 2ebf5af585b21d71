// The launcher's native window for the GUI toolkit, with an OpenGL context and the toolkit's
// backends for it: a Win32 window and the toolkit's Win32 backend in the Windows edition
// (toolkit_window_win.cpp; the backend's message handler must see every window message, which
// needs the OS's types), SDL2 and its SDL2 backend in the Linux edition
// (toolkit_window_linux.cpp). Both draw through the toolkit's OpenGL 3 backend. The frame loop
// above is the same for both.
//
// Window thread only, unless a method says otherwise. Creation order follows the toolkit's
// rules: open() makes the window and the GL context current; the caller then creates the
// toolkit context and calls attach_toolkit() before the first frame; the destructor detaches
// and tears down in reverse.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"

namespace vendrel::platform {

struct ToolkitWindowOptions {
  std::string title;  // UTF-8
  int width = 0;      // inner size, in pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  int icon_width = 0;
  int icon_height = 0;
  std::span<const std::uint8_t> icon_rgba;  // icon_width * icon_height * 4 bytes
  // What shows where the toolkit draws nothing, 0 to 1 each.
  float background_red = 0;
  float background_green = 0;
  float background_blue = 0;
};

// What happened since the last wait, besides the input the toolkit takes in itself.
struct ToolkitWindowEvents {
  bool input = false;            // any message arrived
  bool close_requested = false;  // the player asked to close the window
  // At most one of the two: the window's state as the last of its changes left it.
  bool minimised = false;
  bool restored = false;
  bool exposed = false;  // the window's contents must be painted again (shown, uncovered, sized)
};

class ToolkitWindow {
 public:
  [[nodiscard]] static Result<std::unique_ptr<ToolkitWindow>> open(
      const ToolkitWindowOptions& options);
  ToolkitWindow(const ToolkitWindow&) = delete;
  ToolkitWindow& operator=(const ToolkitWindow&) = delete;
  ~ToolkitWindow();

  // Hands the window to the toolkit's backends; the toolkit context must exist.
  void attach_toolkit();
  // Takes it back; called while the toolkit context still exists (the backends' shutdown reads
  // it), before the context goes. The destructor does it too when still attached.
  void detach_toolkit();
  // The backends' per-frame step (before the toolkit's NewFrame).
  void new_frame();

  // Sleeps until input arrives or `timeout` passes, then hands the toolkit every pending input.
  // A release that follows a press in the same wait is kept for the next one: the toolkit sees
  // only whether a key or button is down as a frame starts, and would lose a quick tap.
  ToolkitWindowEvents wait(std::chrono::milliseconds timeout);
  // Any thread: a wait() in progress, or the next one, returns soon as after input.
  void wake();
  // Any thread: the next wait() brings the window to the front (restored when minimised) and
  // reports it exposed. Requests before that wait are one.
  void raise_soon();

  // Uploads an RGBA image as a texture with linear filtering and clamped edges; the handle is
  // the GL texture name, for the toolkit's image calls. Deleted with the window.
  std::uintptr_t upload_texture(int width, int height, std::span<const std::uint8_t> rgba);

  // Paints the toolkit's rendered frame over the background and shows it.
  void draw();
  // The toolkit's font atlas was replaced: its texture is made again from the new one.
  void reload_font_texture();
  void minimise();
  // Restores a minimised window and brings it to the front.
  void restore();
  // For the desktop's other window tasks (the task bar's button, the screen reader's tree): the
  // HWND on Windows; 0 on Linux, where those find the application themselves.
  std::uintptr_t native_handle() const;

  struct State;

 private:
  explicit ToolkitWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vendrel::platform
