// The entry the Windows installer makes in the installed-apps list (per user, under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VendrelLauncher): the launcher
// keeps its version right after it replaced itself. Other systems have no such entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vendrel::platform {

// Sets the entry's DisplayVersion to `version` when the entry exists and its InstallLocation is
// `launcher_folder`: a copy of the launcher elsewhere leaves the installed one's entry alone.
// Nothing to do (and no error) where there is no such entry.
[[nodiscard]] Status record_installed_version(const std::filesystem::path& launcher_folder,
                                              std::string_view version);

// The entry's DisplayVersion; nothing when there is no entry (for tests and the log).
std::optional<std::string> installed_version();

}  // namespace vendrel::platform
