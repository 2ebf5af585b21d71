// Removes the installed game from the store folder while leaving every file the store did not
// create. Used by the engine's uninstall job and the "--uninstall-game" run mode.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "release/verify.h"

namespace vendrel {

// Takes the store lock itself. A store folder that cannot be examined (missing) is success at
// once. Every step removes only what is still present, so a failed uninstall can be run again
// and continues where it stopped.
[[nodiscard]] Status uninstall(const std::filesystem::path& store, const ReleaseTrust& trust);

}  // namespace vendrel
