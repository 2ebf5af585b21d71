// Whether one path names a folder or lies inside it, as the file system decides it: by the
// identity of the folders on the way, not by their names. A name is only one way to reach a
// folder: another case where the volume ignores case, a short (8.3) name, "..", a link or a
// junction on the way all reach the same one.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace vendrel::platform {

enum class Within : unsigned char { outside, inside };

// `inside` when `path` is `folder` or would lie inside it: what exists of `path` (its nearest
// existing ancestor, links followed) is resolved by the system and each folder from there up to
// the root is compared with `folder` by volume and file identity. What does not exist yet of
// `path` is made below that ancestor, so it cannot lead elsewhere. A `folder` that does not
// exist holds nothing: `outside`.
[[nodiscard]] Result<Within> folder_within(const std::filesystem::path& path,
                                           const std::filesystem::path& folder);

}  // namespace vendrel::platform
