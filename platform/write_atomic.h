#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace vendrel {

// Replaces the file at `path` with `bytes` so that a crash or power cut leaves either the old
// or the new content, never a mix. The bytes go to a new temporary file ".tmp" + 6 random
// letters and digits beside the target (exclusive creation, marked temporary until complete),
// are flushed to disk, and the temporary file is renamed over the target.
//
// Fails with "No parent folder" for a path without one, refuses a linked path or reparse point
// at `path`, and with "too many temporary files exist" when 65536 names were all taken. On any
// failure the temporary file is removed and the target is unchanged. The parent folder must
// exist.
[[nodiscard]] Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vendrel
