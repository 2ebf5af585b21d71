// The system's folder picker. Windows: IFileOpenDialog with FOS_PICKFOLDERS. Linux: zenity or
// kdialog, whichever is installed, started with an argument vector. Blocks until the player
// has chosen or cancelled: call it off the window thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace vendrel::platform {

// The chosen folder, or nothing when the player cancelled. `start` is where the picker opens
// when it exists. Fails with "Could not open the folder picker" over the cause (no picker
// installed, the picker failed).
[[nodiscard]] Result<std::optional<std::filesystem::path>> choose_folder(
    std::string_view title, const std::filesystem::path& start);

}  // namespace vendrel::platform
