// Files and folders only the player may read and write: the staged launcher, which another
// local account must not swap for its own program before it runs.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace vendrel::platform {

// POSIX: drops every group and other permission bit (the owner's bits stay, execute included).
// Windows: replaces the access list with one protected entry, full control for the current
// user, so nothing is inherited from the parent either.
[[nodiscard]] Status restrict_to_owner(const std::filesystem::path& path);

}  // namespace vendrel::platform
