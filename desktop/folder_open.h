// Showing a folder in the desktop's file manager. Windows: ShellExecuteW with the "open" verb.
// Linux: xdg-open, started with an argument vector (never a shell), waited for until it has
// handed the folder over. Blocks for that long: call it off the window thread.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace vendrel::platform {

// Only a real folder is opened (no link, no file), so nothing else (a document, a program) can
// be started through this call. Fails with "Could not open the folder" over the cause.
[[nodiscard]] Status open_folder(const std::filesystem::path& folder);

}  // namespace vendrel::platform
