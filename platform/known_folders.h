// Per-user folders of the desktop.
#pragma once

#include <filesystem>
#include <optional>

namespace vendrel::platform {

// Windows: FOLDERID_LocalAppData. Linux: $XDG_DATA_HOME when absolute, else ~/.local/share.
// Absent when the system has none.
std::optional<std::filesystem::path> local_app_data_folder();

}  // namespace vendrel::platform
