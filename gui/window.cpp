// The frame loop, over the desktop's toolkit window (SDL2 in the Linux edition, Win32 in the
// Windows one); neither it nor the App knows which one drives it.
#include <imgui/imgui.h>

#include <cstdio>
#include <memory>
#include <string>

#include "art/blobs.h"
#include "art/image.h"
#include "desktop/accessibility.h"
#include "desktop/taskbar_progress.h"
#include "desktop/toolkit_window.h"
#include "desktop/window_raise.h"
#include "gui/app.h"
#include "gui/drawn_frames.h"
#include "gui/font_texture.h"
#include "gui/texts.h"
#include "gui/window.h"
#include "gui/window_rules.h"

namespace vendrel::gui {

namespace {

// The toolkit context and its backends, shut down before the window goes: the backends first,
// while the context they read still exists.
struct ToolkitParts {
  platform::ToolkitWindow* window = nullptr;
  bool context = false;
  ~ToolkitParts() {
    if (window) window->detach_toolkit();
    if (context) ImGui::DestroyContext();
  }
};

}  // namespace

Status run_window(WindowStart& start) {
  VENDREL_TRY_ASSIGN(icon, art::decode_icon(art::icon_ico()));

  platform::ToolkitWindowOptions options;
  options.title = std::string(texts(language_for(start.settings.german)).window_title);
  options.width = 1024;
  options.height = 640;
  options.min_width = 790;
  options.min_height = 528;
  options.icon_width = icon.width;
  options.icon_height = icon.height;
  options.icon_rgba = icon.rgba;
  options.background_red = 10 / 255.0f;
  options.background_green = 32 / 255.0f;
  options.background_blue = 31 / 255.0f;
  VENDREL_TRY_ASSIGN(window, platform::ToolkitWindow::open(options));

  // Declared after the window, so it is torn down first.
  ToolkitParts toolkit;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  toolkit.context = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no window geometry is kept between runs
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  window->attach_toolkit();
  toolkit.window = window.get();

  VENDREL_TRY_ASSIGN(app, App::create(start, [&window](const art::Image& image) {
                       return reinterpret_cast<ImTextureID>(
                           window->upload_texture(image.width, image.height, image.rgba));
                     }));

  // A second start of the launcher asks this window to come to the front; the request comes in
  // on the listener's thread and ends the wait. Without a listener the window works as before;
  // only a second start cannot raise it, which is said where a failure of the start-up is.
  std::unique_ptr<platform::RaiseListener> raise_listener;
  if (auto listener =
          platform::RaiseListener::start(start.data_folder, [&window] { window->raise_soon(); })) {
    raise_listener = std::move(*listener);
  } else {
    const std::string text =
        listener.error().text() + ": a second start cannot bring this window to the front\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  const std::unique_ptr<platform::TaskbarButton> taskbar =
      platform::TaskbarButton::open(window->native_handle());

  // A screen reader's press comes in on another thread (Linux) or on this one while the wait
  // dispatches its call (Windows); the wake ends the wait, and the frame after it takes the
  // press.
  const std::unique_ptr<platform::AccessibleWindow> accessible = platform::AccessibleWindow::open(
      window->native_handle(), options.title, [&window] { window->wake(); });

  std::chrono::milliseconds wait{0};
  FramePacer pacer;
  DrawnFrames drawn;
  bool running = true;
  while (running) {
    FrameInput input;
    // Sleep until input arrives or the repaint is due: an idle launcher costs next to nothing.
    const platform::ToolkitWindowEvents events = window->wait(wait);
    if (events.input) pacer.input_arrived();
    input.close_requested = events.close_requested;
    if (events.minimised) app->set_minimised(true);
    if (events.restored) app->set_minimised(false);
    if (events.restored || events.exposed) drawn.forget();

    window->new_frame();
    ImGui::NewFrame();
    input.reader_presses = accessible->take_actions();
    const FrameRequests requests = app->frame(input);
    ImGui::Render();
    accessible->publish(app->accessible_items());

    // A frame that paints what the window already shows is not painted again.
    if (drawn.changed(*ImGui::GetDrawData())) window->draw();

    if (refresh_font_texture(*app, *window)) drawn.forget();

    taskbar->show(requests.taskbar);
    if (requests.minimise) {
      window->minimise();
      app->set_minimised(true);
    }
    if (requests.restore) {
      window->restore();
      app->set_minimised(false);
    }
    if (requests.close) running = false;
    wait = pacer.next_wait(requests.repaint_after);
  }
  raise_listener.reset();
  Status closed = app->close();
  app.reset();
  return closed;
}

}  // namespace vendrel::gui
