// Whether a job stages the release's launcher: the version rule, what this machine has seen of
// that version before, and whether this launcher can replace itself at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "release/records.h"
#include "shell/launcher_self.h"

namespace vendrel {

enum class LauncherUpdate : unsigned char {
  stage,    // download and stage the newer launcher, then end the job
  decline,  // go on with the game
  // A package manager installed this launcher and owns its files: go on with the game; the
  // player updates the launcher through that manager.
  package_manager,
};

// The file a system package installs beside the launcher's executable to say that the package
// manager owns the launcher's files, whoever runs it.
inline constexpr std::string_view package_marker_name = "package-manager";

// Whether the launcher `self` was installed by a package manager (the marker stands beside it).
bool installed_by_package_manager(const LauncherSelf& self);

// Whether the player has not yet been told that `version` is available from the package
// manager; remembers it, so each version is told once.
bool first_to_tell(const std::filesystem::path& data_folder, const std::string& version);

enum class LauncherUpdateRequest : unsigned char {
  automatic,  // Check, Install, Verify
  selected,   // Update, chosen by the player
};

// Whether `launcher` (the release's launcher package) is newer than `running_version` under
// semantic-version precedence. A version that does not parse is never newer.
bool is_newer_launcher(const Package& launcher, std::string_view running_version);

// Job thread. Leaves a launcher installed by a package manager to that manager, whoever runs
// it (root may write its folder). Declines, for every request, when the launcher's own file is not
// known, is not named as the package's entry, its path is not valid Unicode (the records keep it as
// UTF-8), or its folder does not let the player create files there (a launcher installed for all
// users by a package manager replaces itself through that manager, not here); declines an automatic
// request for a version that was rolled back on this machine before, so a broken release cannot
// loop; stages otherwise.
LauncherUpdate decide_launcher_update(const std::filesystem::path& data_folder,
                                      const LauncherSelf& self, const Package& launcher,
                                      LauncherUpdateRequest request);

// Whether the player may create and remove files in `folder` (tried with a temporary file).
bool folder_is_writable(const std::filesystem::path& folder);

// The versions rolled back on this machine (empty when none or unreadable), and adding one.
std::vector<std::string> rolled_back_versions(const std::filesystem::path& data_folder);
[[nodiscard]] Status record_rolled_back(const std::filesystem::path& data_folder,
                                        const std::string& version);

}  // namespace vendrel
