// The window class of the launcher's window, by which a second start finds it (Windows only).
#pragma once

namespace vendrel::platform {

inline constexpr wchar_t launcher_window_class[] = L"VendrelLauncherWindow";

}  // namespace vendrel::platform
