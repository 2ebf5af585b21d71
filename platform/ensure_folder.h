#pragma once

#include <filesystem>

#include "base/error.h"

namespace vendrel {

// Makes sure `folder` exists as a real folder: refuses a linked path or reparse point, creates
// the folder with its parents, refuses again (a link may have been put in place meanwhile),
// and fails with "Expected a folder" when something else stands there. Folders created before
// a failure are left in place.
[[nodiscard]] Status ensure_folder(const std::filesystem::path& folder);

}  // namespace vendrel
