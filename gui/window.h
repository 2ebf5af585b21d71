// The launcher's one window: opened by the entry routine's open_window hook, runs the frame
// loop on the calling (main) thread and returns when the window closes.
#pragma once

#include "base/error.h"
#include "shell/entry.h"

namespace vendrel::gui {

// Decodes the icon, opens the window (title "Vendrel Launcher", 1024 x 640, at least
// 790 x 528, resizable, vsync, no multisampling, depth or stencil), builds the App and runs
// until the window closes. A windowing failure comes back as the error.
[[nodiscard]] Status run_window(WindowStart& start);

}  // namespace vendrel::gui
