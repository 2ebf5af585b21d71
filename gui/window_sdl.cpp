// The window through SDL2 with an OpenGL 3 context and the toolkit's SDL2 and OpenGL3
// backends. The only file of the window that knows SDL or OpenGL; another backend file can
// take its place.
#include <SDL.h>
#include <SDL_opengl.h>

#include <imgui/backends/imgui_impl_opengl3.h>
#include <imgui/backends/imgui_impl_sdl.h>
#include <imgui/imgui.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "art/blobs.h"
#include "art/image.h"
#include "desktop/accessibility.h"
#include "desktop/taskbar_progress.h"
#include "desktop/window_raise.h"
#include "gui/app.h"
#include "gui/drawn_frames.h"
#include "gui/font_texture.h"
#include "gui/texts.h"
#include "gui/window.h"
#include "gui/window_rules.h"

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace vendrel::gui {
namespace {

Error sdl_error(std::string message) {
  return Error(std::move(message)).with_cause(SDL_GetError());
}

// Owns what SDL, GL and the toolkit hand out, released in reverse order of creation.
struct WindowParts {
  bool sdl = false;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool toolkit = false;
  bool sdl_backend = false;
  bool gl_backend = false;
  std::vector<GLuint> textures;

  ~WindowParts() {
    if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
    if (sdl_backend) ImGui_ImplSDL2_Shutdown();
    if (toolkit) ImGui::DestroyContext();
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    if (sdl) SDL_Quit();
  }
};

ImTextureID upload_texture(WindowParts& parts, const art::Image& image) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.rgba.data());
  parts.textures.push_back(texture);
  return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
}

// The backend reads the modifiers from SDL's state when it takes in a key, and SDL's state is
// already that of the newest event it has queued: on a slow frame, Shift pressed, Tab struck
// and Shift released all wait in the queue, and Tab would arrive without its Shift. Each key
// event carries the modifiers as they were at that event, so those stand. A modifier released
// in the frame of its press is then kept for the next frame by the held release below, like
// any key.
void keep_modifiers_of(const SDL_KeyboardEvent& key) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyShift = (key.keysym.mod & KMOD_SHIFT) != 0;
  io.KeyCtrl = (key.keysym.mod & KMOD_CTRL) != 0;
  io.KeyAlt = (key.keysym.mod & KMOD_ALT) != 0;
  io.KeySuper = (key.keysym.mod & KMOD_GUI) != 0;
}

}  // namespace

Status run_window(WindowStart& start) {
  VENDREL_TRY_ASSIGN(icon, art::decode_icon(art::icon_ico()));

  WindowParts parts;
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
    return fail(sdl_error("Could not open the window"));
  parts.sdl = true;
  // With no display SDL falls back to drawing nowhere: the player would see nothing while the
  // launcher ran on holding the instance lock. Only asked for by name (SDL_VIDEODRIVER) is that
  // a window.
  const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if ((driver == "offscreen" || driver == "dummy") && (asked == nullptr || driver != asked))
    return fail(Error("Could not open the window")
                    .with_cause("no display was found (DISPLAY and WAYLAND_DISPLAY are not set)"));

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);

  const std::string title(texts(language_for(start.settings.german)).window_title);
  parts.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  1024, 640, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  if (parts.window == nullptr) return fail(sdl_error("Could not open the window"));
  SDL_SetWindowMinimumSize(parts.window, 790, 528);
  if (SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
          icon.rgba.data(), icon.width, icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(parts.window, surface);
    SDL_FreeSurface(surface);
  }
  parts.context = SDL_GL_CreateContext(parts.window);
  if (parts.context == nullptr) return fail(sdl_error("Could not open the window"));
  SDL_GL_MakeCurrent(parts.window, parts.context);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  parts.toolkit = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no window geometry is kept between runs
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui_ImplSDL2_InitForOpenGL(parts.window, parts.context);
  parts.sdl_backend = true;
  ImGui_ImplOpenGL3_Init("#version 150");
  parts.gl_backend = true;

  VENDREL_TRY_ASSIGN(app, App::create(start, [&parts](const art::Image& image) {
                       return upload_texture(parts, image);
                     }));

  // A second start of the launcher asks this window to come to the front; the request comes in
  // on the listener's thread and wakes the frame loop as an event of its own. Requests while
  // one waits are one: however many come, the window raises and redraws once for them.
  const Uint32 raise_event = SDL_RegisterEvents(1);
  std::atomic<bool> raise_pending{false};
  std::unique_ptr<platform::RaiseListener> raise_listener;
  if (raise_event != static_cast<Uint32>(-1)) {
    auto listener =
        platform::RaiseListener::start(start.data_folder, [raise_event, &raise_pending] {
          if (raise_pending.exchange(true)) return;
          SDL_Event request{};
          request.type = raise_event;
          if (SDL_PushEvent(&request) != 1) raise_pending.store(false);
        });
    // Without it the window works as before; only a second start cannot raise it, which is
    // said where a failure of the start-up is.
    if (listener) {
      raise_listener = std::move(*listener);
    } else {
      const std::string text =
          listener.error().text() + ": a second start cannot bring this window to the front\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
  }

  const std::unique_ptr<platform::TaskbarButton> taskbar = platform::TaskbarButton::open(0);

  // A screen reader's press comes in on the accessibility service's thread and wakes the frame
  // loop as an event of its own; the frame after it takes the press.
  const Uint32 reader_event = SDL_RegisterEvents(1);
  const std::unique_ptr<platform::AccessibleWindow> accessible =
      platform::AccessibleWindow::open(0, title, [reader_event] {
        if (reader_event == static_cast<Uint32>(-1)) return;
        SDL_Event request{};
        request.type = reader_event;
        SDL_PushEvent(&request);
      });

  std::chrono::milliseconds wait{0};
  FramePacer pacer;
  DrawnFrames drawn;
  // The toolkit's backend keeps only whether a key is down when the frame starts, so a key
  // struck and released within one frame would be lost: a release after a press in the same
  // frame waits for the next one (mouse buttons the backend latches itself).
  std::optional<SDL_Event> held_release;
  bool running = true;
  while (running) {
    FrameInput input;
    SDL_Event event;
    bool got_event = false;
    if (held_release) {
      event = *held_release;
      held_release.reset();
      got_event = true;
    } else {
      // Sleep until input arrives or the repaint is due: an idle launcher costs next to nothing.
      got_event = SDL_WaitEventTimeout(&event, static_cast<int>(wait.count())) != 0;
    }
    if (got_event) {
      pacer.input_arrived();
      bool key_pressed = false;
      do {
        if (event.type == SDL_KEYUP && key_pressed) {
          held_release = event;
          break;
        }
        if (event.type == SDL_KEYDOWN) key_pressed = true;
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) keep_modifiers_of(event.key);
        if (event.type == SDL_QUIT) input.close_requested = true;
        if (event.type == raise_event) {
          raise_pending.store(false);
          if ((SDL_GetWindowFlags(parts.window) & SDL_WINDOW_MINIMIZED) != 0)
            SDL_RestoreWindow(parts.window);
          SDL_RaiseWindow(parts.window);
          drawn.forget();
        }
        if (event.type == SDL_WINDOWEVENT &&
            event.window.windowID == SDL_GetWindowID(parts.window)) {
          switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
              input.close_requested = true;
              break;
            case SDL_WINDOWEVENT_MINIMIZED:
              app->set_minimised(true);
              break;
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED:
              app->set_minimised(false);
              drawn.forget();
              break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_SHOWN:
              drawn.forget();
              break;
            default:
              break;
          }
        }
      } while (SDL_PollEvent(&event) != 0);
    }

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    input.reader_presses = accessible->take_actions();
    const FrameRequests requests = app->frame(input);
    ImGui::Render();
    accessible->publish(app->accessible_items());

    // A frame that paints what the window already shows is not painted again.
    if (drawn.changed(*ImGui::GetDrawData())) {
      int width = 0, height = 0;
      SDL_GL_GetDrawableSize(parts.window, &width, &height);
      glViewport(0, 0, width, height);
      glClearColor(10 / 255.0f, 32 / 255.0f, 31 / 255.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      SDL_GL_SwapWindow(parts.window);
    }

    if (refresh_font_texture(*app)) drawn.forget();

    taskbar->show(requests.taskbar);
    if (requests.minimise) {
      SDL_MinimizeWindow(parts.window);
      app->set_minimised(true);
    }
    if (requests.restore) {
      SDL_RestoreWindow(parts.window);
      SDL_RaiseWindow(parts.window);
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
