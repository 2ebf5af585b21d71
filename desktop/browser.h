// Opening a web page in the user's browser. Windows: ShellExecuteW with the "open" verb.
// Linux: xdg-open, started with an argument vector (never a shell), waited for until it has
// handed the page over. Blocks for that long: call it off the window thread.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vendrel::platform {

// Only "https://" and "http://" addresses are opened, so nothing else (a file, a program) can
// be launched through this call. Fails with "Could not open the browser" over the cause.
[[nodiscard]] Status open_in_browser(std::string_view url);

}  // namespace vendrel::platform
