// The Windows edition's native window for the GUI toolkit: a Win32 window with an OpenGL
// context, wired to the toolkit's Win32 backend (its message handler must see every window
// message, which needs the OS's types, so the glue lives here). The Linux edition opens its
// window through SDL2 instead and has no use for this.
//
// Window thread only. Creation order follows the toolkit's rules: open() makes the window and
// the GL context current; the caller then creates the toolkit context and calls
// attach_toolkit() before the first frame; the destructor detaches and tears down in reverse.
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
};

// What happened since the last wait, besides the input the toolkit takes in itself.
struct ToolkitWindowEvents {
  bool input = false;            // any message arrived
  bool close_requested = false;  // the player asked to close the window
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

  // Hands the window to the toolkit's Win32 backend; the toolkit context must exist.
  void attach_toolkit();
  // Takes it back; called while the toolkit context still exists (the backend's shutdown reads
  // it), before the context goes. The destructor does it too when still attached.
  void detach_toolkit();
  // The backend's per-frame step (before the toolkit's NewFrame).
  void new_frame();

  // Sleeps until a message arrives or `timeout` passes, then dispatches every pending message.
  ToolkitWindowEvents wait(std::chrono::milliseconds timeout);
  // Any thread: a wait() in progress, or the next one, returns soon as after a message.
  void wake();

  // Uploads an RGBA image as a texture with linear filtering and clamped edges; the handle is
  // the GL texture name, for the toolkit's image calls. Deleted with the window.
  std::uintptr_t upload_texture(int width, int height, std::span<const std::uint8_t> rgba);

  std::pair<int, int> drawable_size() const;
  void clear(float red, float green, float blue);
  void present();
  void minimise();
  void restore();
  // The window's HWND, for the platform's other window tasks (the task bar's button).
  std::uintptr_t native_handle() const;

  struct State;

 private:
  explicit ToolkitWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vendrel::platform
