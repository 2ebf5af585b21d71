// The sample game, Windows edition: one plain Win32 window with a hole on the island course,
// drawn with GDI. Shows whether the launcher asked for the solo room; ends with 0 when closed.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <string>
#include <vector>

#include "test_hooks.h"

namespace {

// Set once in main before the window exists and read by paint, which is reached through
// window_proc and gets no arguments of its own.
bool g_solo = false;

std::string utf8(const wchar_t* text) {
  // The first call only measures. With length -1 the count includes the closing zero, so "é" gives
  // 3 and the string gets 2 bytes. A failed call gives 0 and an empty string.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
  // Writes size bytes, one more than the string's length: the closing zero falls on the terminator
  // the string already has.
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The arguments exactly as the C runtime's parser splits the command line, in UTF-8.
std::vector<std::string> arguments() {
  int count = 0;
  // Starts from the wide command line because main's narrow argv would lose characters outside the
  // ANSI code page.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  // Index 0 is the program name. If the split failed, the list stays empty.
  for (int i = 1; argv != nullptr && i < count; ++i) args.push_back(utf8(argv[i]));
  // One call frees the array and its strings together; args holds UTF-8 copies by now.
  if (argv != nullptr) LocalFree(argv);
  return args;
}

void fill(HDC dc, RECT r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void ellipse(HDC dc, int cx, int cy, int rx, int ry, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  HGDIOBJ old_brush = SelectObject(dc, brush);
  // Without the null pen, Ellipse would draw an outline around the shape.
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, cx - rx, cy - ry, cx + rx, cy + ry);
  // The old objects go back first, since a brush must not be deleted while a device context has it
  // selected.
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  DeleteObject(brush);
}

void paint(HWND window) {
  PAINTSTRUCT ps;
  // BeginPaint also marks the window as painted; without it and its EndPaint, WM_PAINT would keep
  // coming.
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  int w = client.right, h = client.bottom;
  // Later shapes cover earlier ones. For a client height of 600 the sky fills rows 0 to 299, the
  // sea 280 to 319 and the ground the rest.
  fill(dc, RECT{0, 0, w, h / 2}, RGB(120, 190, 235));
  fill(dc, RECT{0, h / 2 - 20, w, h / 2 + 20}, RGB(40, 110, 170));
  fill(dc, RECT{0, h / 2 + 20, w, h}, RGB(50, 150, 60));
  int hx = w * 2 / 3, hy = h * 2 / 3;
  ellipse(dc, hx, hy, h / 5, h / 8, RGB(90, 200, 100));
  ellipse(dc, hx, hy, 8, 5, RGB(20, 30, 20));
  // FillRect leaves out the right edge, so the pin is three pixels wide and the flag starts right
  // beside it at hx + 2.
  fill(dc, RECT{hx - 1, hy - 120, hx + 2, hy}, RGB(240, 240, 230));
  POINT flag[3] = {{hx + 2, hy - 120}, {hx + 50, hy - 105}, {hx + 2, hy - 90}};
  HBRUSH red = CreateSolidBrush(RGB(230, 60, 50));
  HGDIOBJ old = SelectObject(dc, red);
  Polygon(dc, flag, 3);
  SelectObject(dc, old);
  DeleteObject(red);
  ellipse(dc, w / 5, h - 60, 7, 7, RGB(250, 250, 250));

  // Keeps TextOutW from painting a box of background colour behind the letters.
  SetBkMode(dc, TRANSPARENT);
  HFONT font = CreateFontW(44, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0,
                           CLEARTYPE_QUALITY, 0, L"Segoe UI");
  HGDIOBJ old_font = SelectObject(dc, font);
  SetTextColor(dc, RGB(249, 249, 235));
  TextOutW(dc, 24, 18, L"Vendrel", 7);
  const wchar_t* room = g_solo ? L"Solo room" : L"Online room";
  SetTextColor(dc, g_solo ? RGB(244, 208, 130) : RGB(142, 223, 174));
  TextOutW(dc, 24, 70, room, static_cast<int>(wcslen(room)));
  SelectObject(dc, old_font);
  DeleteObject(font);
  EndPaint(window, &ps);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      paint(window);
      return 0;
    case WM_SIZE:
      // Positions in the scene depend on the window's size, so all of it is redrawn, not just the
      // newly uncovered strip.
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_KEYDOWN:
      // Leads to WM_DESTROY, whose quit message ends the loop in main. The close button gets there
      // too, through DefWindowProcW.
      if (wparam == VK_ESCAPE) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int main() {
  std::vector<std::string> args = arguments();
  if (auto code = vendrel::sample::run_test_hooks(args)) return *code;
  // Must come before CreateWindowExW, which uses it for the title and makes a window that is
  // visible at once.
  g_solo = vendrel::sample::is_solo(args);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = window_proc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.lpszClassName = L"VendrelSampleGame";
  if (!RegisterClassW(&cls)) return 1;
  // 960 × 600 is the outer size, frame and title bar included, so paint sees a smaller client
  // area.
  HWND window = CreateWindowExW(0, cls.lpszClassName, g_solo ? L"Vendrel (solo room)" : L"Vendrel",
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, 960,
                                600, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  MSG msg;
  // GetMessageW returns 0 for the quit message and -1 on an error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
