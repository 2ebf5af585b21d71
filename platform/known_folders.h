// Per-user folders of the desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vendrel::platform {

// Windows: FOLDERID_LocalAppData. Linux: $XDG_DATA_HOME when absolute, else ~/.local/share.
// Absent when the system has none.
std::optional<std::filesystem::path> local_app_data_folder();

// The user's home folder (Windows: FOLDERID_Profile; Linux: $HOME when absolute).
std::optional<std::filesystem::path> home_folder();

// Where the program `application` keeps its log. Windows: FOLDERID_LocalAppData\application\logs.
// Linux: $XDG_STATE_HOME/application when absolute, else ~/.local/state/application. Absent when
// the system has none.
std::optional<std::filesystem::path> log_folder(std::string_view application);

}  // namespace vendrel::platform
