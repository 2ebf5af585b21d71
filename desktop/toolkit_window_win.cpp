#include "desktop/toolkit_window.h"

#include <windows.h>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_win32.h>
#include <imgui.h>

#include <atomic>
#include <optional>
#include <vector>

#include "desktop/launcher_window_win.h"
#include "desktop/toolkit_gl.h"
#include "platform/os_error.h"
#include "platform/wide.h"

// The backend leaves this declaration to its user because it needs the OS's types.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hwnd, UINT message, WPARAM wparam,
                                                             LPARAM lparam);

namespace vendrel::platform {

struct ToolkitWindow::State {
  HWND window = nullptr;
  HDC device = nullptr;
  HGLRC context = nullptr;
  HICON icon = nullptr;
  bool toolkit_attached = false;
  int min_width = 0;
  int min_height = 0;
  float background[3] = {0, 0, 0};
  ToolkitWindowEvents pending;
  std::atomic<bool> raise_pending{false};
  // A key or button release kept for the next frame (see wait()).
  std::optional<MSG> held_release;
  // Deleted first, while the GL context is current.
  std::optional<ToolkitTextures> textures{std::in_place};

  ~State() {
    textures.reset();
    if (toolkit_attached) {
      ImGui_ImplWin32_Shutdown();
      ImGui_ImplOpenGL3_Shutdown();
    }
    if (context) {
      wglMakeCurrent(nullptr, nullptr);
      wglDeleteContext(context);
    }
    if (device) ReleaseDC(window, device);
    if (window) DestroyWindow(window);
    if (icon) DestroyIcon(icon);
  }
};

namespace {

constexpr const wchar_t* window_class_name = launcher_window_class;
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
// Posted by raise_soon(): the window comes to the front from its own thread.
constexpr UINT raise_message = WM_APP + 1;

// Outer size for an inner (client) size, with this window's frame.
SIZE outer_size(int inner_width, int inner_height) {
  RECT rect{0, 0, inner_width, inner_height};
  AdjustWindowRectEx(&rect, window_style, FALSE, 0);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<ToolkitWindow::State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (state != nullptr && state->toolkit_attached &&
      ImGui_ImplWin32_WndProcHandler(hwnd, message, wparam, lparam))
    return 1;
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_GETMINMAXINFO:
      if (state != nullptr) {
        const SIZE minimum = outer_size(state->min_width, state->min_height);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize.x = minimum.cx;
        info->ptMinTrackSize.y = minimum.cy;
        return 0;
      }
      break;
    case WM_CLOSE:
      // The application decides: while the game runs a close request minimises instead.
      if (state != nullptr) state->pending.close_requested = true;
      return 0;
    case WM_SIZE:
      if (state != nullptr) {
        if (wparam == SIZE_MINIMIZED) {
          state->pending.minimised = true;
          state->pending.restored = false;
        }
        if (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED) {
          state->pending.restored = true;
          state->pending.minimised = false;
        }
        state->pending.exposed = true;
      }
      break;
    case WM_PAINT:
      // The system validates the region below; the next frame paints it.
      if (state != nullptr) state->pending.exposed = true;
      break;
    case raise_message:
      if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
      SetForegroundWindow(hwnd);
      if (state != nullptr) {
        state->raise_pending = false;
        state->pending.exposed = true;
      }
      return 0;
    case WM_SYSCOMMAND:
      if ((wparam & 0xfff0) == SC_KEYMENU) return 0;  // Alt alone must not freeze the frame loop
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A colour icon from straight RGBA, as Windows wants it: a 32-bit top-down BGRA bitmap with
// alpha, and an (unused) mask.
HICON icon_from_rgba(int width, int height, std::span<const std::uint8_t> rgba) {
  if (width <= 0 || height <= 0 ||
      rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = width;
  header.bV5Height = -height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
       ++i) {
    out[i * 4 + 0] = rgba[i * 4 + 2];
    out[i * 4 + 1] = rgba[i * 4 + 1];
    out[i * 4 + 2] = rgba[i * 4 + 0];
    out[i * 4 + 3] = rgba[i * 4 + 3];
  }
  HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

Error window_error(std::string message) { return os_error(std::move(message), last_os_error()); }

bool is_press(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      return true;
    default:
      return false;
  }
}

bool is_release(UINT message) {
  switch (message) {
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP:
    case WM_KEYUP:
    case WM_SYSKEYUP:
      return true;
    default:
      return false;
  }
}

}  // namespace

ToolkitWindow::ToolkitWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
ToolkitWindow::~ToolkitWindow() = default;

Result<std::unique_ptr<ToolkitWindow>> ToolkitWindow::open(const ToolkitWindowOptions& options) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto state = std::make_unique<State>();
  state->min_width = options.min_width;
  state->min_height = options.min_height;
  state->background[0] = options.background_red;
  state->background[1] = options.background_green;
  state->background[2] = options.background_blue;
  state->icon = icon_from_rgba(options.icon_width, options.icon_height, options.icon_rgba);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_OWNDC;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = state->icon;
  window_class.hIconSm = state->icon;
  window_class.lpszClassName = window_class_name;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(window_error("Could not open the window"));

  const SIZE size = outer_size(options.width, options.height);
  const std::wstring title = wide_from_utf8(options.title);
  state->window =
      CreateWindowExW(0, window_class_name, title.c_str(), window_style, CW_USEDEFAULT,
                      CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance, state.get());
  if (state->window == nullptr) return fail(window_error("Could not open the window"));

  state->device = GetDC(state->window);
  PIXELFORMATDESCRIPTOR format{};
  format.nSize = sizeof(format);
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  format.cAlphaBits = 8;
  format.cDepthBits = 0;    // the toolkit draws flat: no depth,
  format.cStencilBits = 0;  // no stencil
  format.iLayerType = PFD_MAIN_PLANE;
  const int chosen = ChoosePixelFormat(state->device, &format);
  if (chosen == 0 || !SetPixelFormat(state->device, chosen, &format))
    return fail(window_error("Could not open the window").context("Could not set up OpenGL"));
  state->context = wglCreateContext(state->device);
  if (state->context == nullptr || !wglMakeCurrent(state->device, state->context))
    return fail(window_error("Could not open the window").context("Could not set up OpenGL"));

  // Vertical sync, where the driver offers the extension.
  using SwapInterval = BOOL(WINAPI*)(int);
  // Through a generic function pointer: PROC's signature is not the extension's.
  if (auto swap_interval = reinterpret_cast<SwapInterval>(
          reinterpret_cast<void (*)()>(wglGetProcAddress("wglSwapIntervalEXT"))))
    swap_interval(1);

  ShowWindow(state->window, SW_SHOWDEFAULT);
  UpdateWindow(state->window);
  return std::unique_ptr<ToolkitWindow>(new ToolkitWindow(std::move(state)));
}

void ToolkitWindow::attach_toolkit() {
  ImGui_ImplWin32_Init(state_->window);
  // A plain wglCreateContext context is a compatibility one: GLSL 1.30 runs on every driver.
  ImGui_ImplOpenGL3_Init("#version 130");
  state_->toolkit_attached = true;
}

void ToolkitWindow::detach_toolkit() {
  if (!state_->toolkit_attached) return;
  // The Win32 backend first: the window's messages stop reaching the toolkit before the rest goes.
  ImGui_ImplWin32_Shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  state_->toolkit_attached = false;
}

void ToolkitWindow::new_frame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplWin32_NewFrame();
}

ToolkitWindowEvents ToolkitWindow::wait(std::chrono::milliseconds timeout) {
  MSG message;
  if (state_->held_release) {
    // The frame that saw the press is drawn; its release is due now, without waiting.
    message = *state_->held_release;
    state_->held_release.reset();
    state_->pending.input = true;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  } else {
    const DWORD wait_ms = timeout.count() <= 0 ? 0 : static_cast<DWORD>(timeout.count());
    MsgWaitForMultipleObjectsEx(0, nullptr, wait_ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  // The toolkit's backend keeps only whether a key or button is down when the frame starts, so
  // a press and its release taken in the same frame would be lost (a quick tap on a touchpad, a
  // key struck fast). A release after a press waits for the next frame.
  bool pressed = false;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    state_->pending.input = true;
    if (message.message == WM_QUIT) state_->pending.close_requested = true;
    if (pressed && is_release(message.message)) {
      state_->held_release = message;
      break;
    }
    if (is_press(message.message)) pressed = true;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  ToolkitWindowEvents events = state_->pending;
  state_->pending = {};
  return events;
}

std::uintptr_t ToolkitWindow::upload_texture(int width, int height,
                                             std::span<const std::uint8_t> rgba) {
  return state_->textures->upload(width, height, rgba);
}

void ToolkitWindow::draw() {
  RECT rect{};
  GetClientRect(state_->window, &rect);
  paint_toolkit_frame(rect.right - rect.left, rect.bottom - rect.top, state_->background);
  SwapBuffers(state_->device);
}

void ToolkitWindow::reload_font_texture() { reload_toolkit_font_texture(); }

void ToolkitWindow::wake() { PostMessageW(state_->window, WM_NULL, 0, 0); }

void ToolkitWindow::raise_soon() {
  if (!state_->raise_pending.exchange(true) && !PostMessageW(state_->window, raise_message, 0, 0))
    state_->raise_pending = false;
}

std::uintptr_t ToolkitWindow::native_handle() const {
  return reinterpret_cast<std::uintptr_t>(state_->window);
}

void ToolkitWindow::minimise() { ShowWindow(state_->window, SW_MINIMIZE); }

void ToolkitWindow::restore() {
  ShowWindow(state_->window, SW_RESTORE);
  SetForegroundWindow(state_->window);
}

}  // namespace vendrel::platform
