// The Linux desktop's opener (xdg-open) handed one web address or path, for the browser and the
// file manager: started with an argument vector (never a shell) and waited for until it has
// handed the target over. POSIX only; blocks: off the window thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vendrel::platform {

// Fails with `message` over the cause (xdg-open missing, or its exit code and first line of
// standard error).
[[nodiscard]] Status run_desktop_opener(const std::string& target, std::string_view message);

}  // namespace vendrel::platform
