// The Windows edition's window: the platform's Win32 window with an OpenGL context, and the
// toolkit's Win32 and OpenGL3 backends. Mirrors window_sdl.cpp; the App does not know which
// one drives it.
#include <imgui/backends/imgui_impl_opengl3.h>
#include <imgui/imgui.h>

#include <memory>
#include <string>

#include "art/blobs.h"
#include "art/image.h"
#include "desktop/accessibility.h"
#include "desktop/taskbar_progress.h"
#include "desktop/toolkit_window.h"
#include "gui/app.h"
#include "gui/drawn_frames.h"
#include "gui/font_texture.h"
#include "gui/texts.h"
#include "gui/window.h"
#include "gui/window_rules.h"

namespace vendrel::gui {

namespace {

// The toolkit context and its backends, shut down before the window goes: the Win32 backend
// first, while the context it reads still exists.
struct ToolkitParts {
  platform::ToolkitWindow* window = nullptr;
  bool context = false;
  bool gl_backend = false;
  ~ToolkitParts() {
    if (window) window->detach_toolkit();
    if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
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
  // A plain wglCreateContext context is a compatibility one: GLSL 1.30 runs on every driver.
  ImGui_ImplOpenGL3_Init("#version 130");
  toolkit.gl_backend = true;

  VENDREL_TRY_ASSIGN(app, App::create(start, [&window](const art::Image& image) {
                       return reinterpret_cast<ImTextureID>(
                           window->upload_texture(image.width, image.height, image.rgba));
                     }));

  const std::unique_ptr<platform::TaskbarButton> taskbar =
      platform::TaskbarButton::open(window->native_handle());

  // A screen reader's press comes in on this thread while the wait dispatches its call; the
  // wake ends the wait, and the frame after it takes the press.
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

    ImGui_ImplOpenGL3_NewFrame();
    window->new_frame();
    ImGui::NewFrame();
    input.reader_presses = accessible->take_actions();
    const FrameRequests requests = app->frame(input);
    ImGui::Render();
    accessible->publish(app->accessible_items());

    // A frame that paints what the window already shows is not painted again.
    if (drawn.changed(*ImGui::GetDrawData())) {
      window->clear(10 / 255.0f, 32 / 255.0f, 31 / 255.0f);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      window->present();
    }

    if (refresh_font_texture(*app)) drawn.forget();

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
  Status closed = app->close();
  app.reset();
  return closed;
}

}  // namespace vendrel::gui
