// The Linux edition's window: SDL2 with an OpenGL 3 context, and the toolkit's SDL2 and
// OpenGL3 backends.
#include "desktop/toolkit_window.h"

#include <SDL.h>

#include <imgui/backends/imgui_impl_opengl3.h>
#include <imgui/backends/imgui_impl_sdl.h>
#include <imgui/imgui.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/toolkit_gl.h"

namespace vendrel::platform {

// Released in reverse order of creation.
struct ToolkitWindow::State {
  bool sdl = false;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool toolkit_attached = false;
  float background[3] = {0, 0, 0};
  // Events of this window's own, pushed from other threads.
  Uint32 wake_event = static_cast<Uint32>(-1);
  Uint32 raise_event = static_cast<Uint32>(-1);
  std::atomic<bool> raise_pending{false};
  // A key release kept for the next frame (see wait()).
  std::optional<SDL_Event> held_release;
  // Deleted first, while the GL context is current.
  std::optional<ToolkitTextures> textures{std::in_place};

  ~State() {
    textures.reset();
    if (toolkit_attached) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL2_Shutdown();
    }
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    if (sdl) SDL_Quit();
  }
};

namespace {

Error sdl_error(std::string message) {
  return Error(std::move(message)).with_cause(SDL_GetError());
}

// The backend reads the modifiers from SDL's state when it takes in a key, and SDL's state is
// already that of the newest event it has queued: on a slow frame, Shift pressed, Tab struck
// and Shift released all wait in the queue, and Tab would arrive without its Shift. Each key
// event carries the modifiers as they were at that event, so those stand. A modifier released
// in the frame of its press is then kept for the next frame by the held release, like any key.
void keep_modifiers_of(const SDL_KeyboardEvent& key) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyShift = (key.keysym.mod & KMOD_SHIFT) != 0;
  io.KeyCtrl = (key.keysym.mod & KMOD_CTRL) != 0;
  io.KeyAlt = (key.keysym.mod & KMOD_ALT) != 0;
  io.KeySuper = (key.keysym.mod & KMOD_GUI) != 0;
}

void push_event(Uint32 type) {
  if (type == static_cast<Uint32>(-1)) return;
  SDL_Event event{};
  event.type = type;
  SDL_PushEvent(&event);
}

}  // namespace

ToolkitWindow::ToolkitWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
ToolkitWindow::~ToolkitWindow() = default;

Result<std::unique_ptr<ToolkitWindow>> ToolkitWindow::open(const ToolkitWindowOptions& options) {
  auto state = std::make_unique<State>();
  state->background[0] = options.background_red;
  state->background[1] = options.background_green;
  state->background[2] = options.background_blue;
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
    return fail(sdl_error("Could not open the window"));
  state->sdl = true;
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

  state->window =
      SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                       options.width, options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  if (state->window == nullptr) return fail(sdl_error("Could not open the window"));
  SDL_SetWindowMinimumSize(state->window, options.min_width, options.min_height);
  if (SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
          const_cast<std::uint8_t*>(options.icon_rgba.data()), options.icon_width,
          options.icon_height, 32, options.icon_width * 4, SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(state->window, surface);
    SDL_FreeSurface(surface);
  }
  state->context = SDL_GL_CreateContext(state->window);
  if (state->context == nullptr) return fail(sdl_error("Could not open the window"));
  SDL_GL_MakeCurrent(state->window, state->context);
  SDL_GL_SetSwapInterval(1);

  state->wake_event = SDL_RegisterEvents(1);
  state->raise_event = SDL_RegisterEvents(1);
  return std::unique_ptr<ToolkitWindow>(new ToolkitWindow(std::move(state)));
}

void ToolkitWindow::attach_toolkit() {
  ImGui_ImplSDL2_InitForOpenGL(state_->window, state_->context);
  ImGui_ImplOpenGL3_Init("#version 150");
  state_->toolkit_attached = true;
}

void ToolkitWindow::detach_toolkit() {
  if (!state_->toolkit_attached) return;
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  state_->toolkit_attached = false;
}

void ToolkitWindow::new_frame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  // The backend reads the pointer from SDL's global mouse state, which on X11 SDL refreshes
  // only on XInput2's raw motion: a pointer moved by other means (a warp, a remote desktop, an
  // input tool) leaves it where it was, and hovering shows nothing until a real mouse moves.
  // SDL's own position in the window follows every motion event the window gets (outside it
  // too while the mouse is captured for a drag). The backend still decides whether the pointer
  // is the window's at all.
  ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsMousePosValid(&io.MousePos)) {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
  }
}

ToolkitWindowEvents ToolkitWindow::wait(std::chrono::milliseconds timeout) {
  State& state = *state_;
  ToolkitWindowEvents events;
  SDL_Event event;
  if (state.held_release) {
    // The frame that saw the press is drawn; its release is due now, without waiting.
    event = *state.held_release;
    state.held_release.reset();
  } else if (SDL_WaitEventTimeout(&event, static_cast<int>(timeout.count())) == 0) {
    return events;
  }
  events.input = true;
  // Mouse buttons the backend latches itself; keys it does not.
  bool key_pressed = false;
  do {
    if (event.type == SDL_KEYUP && key_pressed) {
      state.held_release = event;
      break;
    }
    if (event.type == SDL_KEYDOWN) key_pressed = true;
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) keep_modifiers_of(event.key);
    if (event.type == SDL_QUIT) events.close_requested = true;
    if (event.type == state.raise_event) {
      state.raise_pending.store(false);
      if ((SDL_GetWindowFlags(state.window) & SDL_WINDOW_MINIMIZED) != 0)
        SDL_RestoreWindow(state.window);
      SDL_RaiseWindow(state.window);
      events.exposed = true;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.windowID == SDL_GetWindowID(state.window)) {
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          events.close_requested = true;
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
          events.minimised = true;
          events.restored = false;
          break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
          events.restored = true;
          events.minimised = false;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_SHOWN:
          events.exposed = true;
          break;
        default:
          break;
      }
    }
  } while (SDL_PollEvent(&event) != 0);
  return events;
}

void ToolkitWindow::wake() { push_event(state_->wake_event); }

void ToolkitWindow::raise_soon() {
  State& state = *state_;
  if (state.raise_event == static_cast<Uint32>(-1) || state.raise_pending.exchange(true)) return;
  SDL_Event request{};
  request.type = state.raise_event;
  if (SDL_PushEvent(&request) != 1) state.raise_pending.store(false);
}

std::uintptr_t ToolkitWindow::upload_texture(int width, int height,
                                             std::span<const std::uint8_t> rgba) {
  return state_->textures->upload(width, height, rgba);
}

void ToolkitWindow::draw() {
  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(state_->window, &width, &height);
  paint_toolkit_frame(width, height, state_->background);
  SDL_GL_SwapWindow(state_->window);
}

void ToolkitWindow::reload_font_texture() { reload_toolkit_font_texture(); }

void ToolkitWindow::minimise() { SDL_MinimizeWindow(state_->window); }

void ToolkitWindow::restore() {
  SDL_RestoreWindow(state_->window);
  SDL_RaiseWindow(state_->window);
}

std::uintptr_t ToolkitWindow::native_handle() const { return 0; }

}  // namespace vendrel::platform
