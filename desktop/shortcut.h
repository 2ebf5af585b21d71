// A desktop shortcut that starts this launcher. Windows: a .lnk on the user's desktop, written
// by powershell.exe through the WScript.Shell object; every path reaches the script as an
// environment variable, never as script text. Linux: a desktop entry
// "vendrel-launcher-shortcut.desktop" in the desktop folder (xdg-user-dir DESKTOP, else ~/Desktop)
// and in
// ~/.local/share/applications (under $XDG_DATA_HOME when set), with the icon beside it under
// icons/. Blocks on the file system and on powershell: call it off the window thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vendrel::platform {

struct ShortcutRequest {
  std::string name;                     // "Vendrel"
  std::string comment;                  // a line for the desktop's tooltip
  std::span<const std::byte> icon_png;  // Linux: the entry's icon (256 pixels)
  // The launcher's own file; empty: the running executable. They differ for the first session
  // after a self-update, which runs from a name the swap gives its file until it takes the
  // entry's.
  std::filesystem::path target;
};

// Points the shortcut at `target` (or the running executable). Fails with "Could not create desktop
// shortcut" over the cause.
[[nodiscard]] Status create_desktop_shortcut(const ShortcutRequest& request);

// One argument of a desktop entry's Exec key: quoted when it holds a reserved character, with
// `"`, `` ` ``, `$` and `\` escaped inside the quotes, `%` doubled, and then escaped once more
// as a string value of the entry file (so each backslash is written twice).
std::string desktop_exec_argument(std::string_view argument);

}  // namespace vendrel::platform
