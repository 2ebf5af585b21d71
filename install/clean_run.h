// Which game package has already run cleanly (ended with exit code 0, or ran 30 seconds or
// more) since it became active: such a build has shown it works, and a later crash is the
// game's own fault, not the update's, so it is never rolled back for it.
//
// Kept in a file of its own in the store folder, "clean-run", holding the package fingerprint
// and a line end, so installed.json keeps the exact form an older launcher writes and reads. A
// launcher that does not know the file leaves it stale, which only ever names a package that
// is no longer active: the build then counts as not yet proven, the safe side.
//
// Called with the store lock held.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "install/installed_build.h"

namespace vendrel {

inline constexpr std::string_view clean_run_file_name = "clean-run";

// True when the file names the package of `build`. A missing or unreadable file is false.
bool had_clean_run(const std::filesystem::path& store, const InstalledBuild& build);

// Records that the package of `build` ran cleanly (atomic replace).
[[nodiscard]] Status record_clean_run(const std::filesystem::path& store,
                                      const InstalledBuild& build);

}  // namespace vendrel
