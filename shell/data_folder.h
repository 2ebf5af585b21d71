#pragma once

#include <filesystem>

#include "base/error.h"

namespace vendrel {

// The launcher's data folder: the per-user local application data folder plus
// "VendrelLauncher", made to exist as a real folder (see ensure_folder). Fails with
// "No app data folder" when the system names none.
[[nodiscard]] Result<std::filesystem::path> prepare_data_folder();

}  // namespace vendrel
