#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace vendrel {

// When the new content reaches the disk.
enum class Durability : unsigned char {
  // Before it takes the target's name: a power cut leaves the old or the new content.
  flushed,
  // Whenever the system writes it back: the caller flushes the file or its volume before
  // anything relies on it. Until then a power cut can leave the name with partial content; a
  // crash of the program alone cannot.
  flushed_by_caller,
};

// Replaces the file at `path` with `bytes` so that readers see either the old or the new
// content, never a mix. The bytes go to a new temporary file ".tmp" + 6 random letters and
// digits beside the target (exclusive creation, marked temporary until complete), are flushed
// to disk as `durability` says, and the temporary file is renamed over the target.
//
// Fails with "No parent folder" for a path without one, refuses a linked path or reparse point
// at `path`, and with "too many temporary files exist" when 65536 names were all taken. On any
// failure the temporary file is removed and the target is unchanged. The parent folder must
// exist.
[[nodiscard]] Status write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                  Durability durability = Durability::flushed);

}  // namespace vendrel
