// The launcher's own update: what a job does when a release names a newer launcher, the
// "--apply-release" step that swaps a staged launcher in, and the start-up step that finishes
// or cleans up after an earlier swap.
//
// This launcher does not stage launcher packages yet: every decision proceeds with the game,
// and the two steps have nothing of their own to apply or clean. A launcher staged in the data
// folder by a later version is that version's to apply; these steps leave it untouched rather
// than guess at its layout.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "release/records.h"

namespace vendrel {

enum class LauncherUpdate : unsigned char {
  stage,    // download and stage the newer launcher, then end the job
  decline,  // go on with the game
};

enum class LauncherUpdateRequest : unsigned char {
  automatic,  // Check, Install, Verify
  selected,   // Update, chosen by the player
};

// Whether `launcher` (the release's launcher package) is newer than this launcher (1.9.0)
// under semantic-version precedence. A version that does not parse is never newer.
bool is_newer_launcher(const Package& launcher);

// What a job does about a newer launcher. Declines for every request while this launcher has
// no staging of its own, so every job goes on with the game.
LauncherUpdate decide_launcher_update(const Package& launcher, LauncherUpdateRequest request);

// "--apply-release": applies a staged launcher from `data_folder`. With nothing of this
// launcher's own staged there is nothing to do; succeeds.
[[nodiscard]] Status apply_release(const std::filesystem::path& data_folder);

// The normal start's step after an earlier self-update. Succeeds; leaves the data folder as it
// is.
[[nodiscard]] Status startup_step(const std::filesystem::path& data_folder);

// The notice to show on the first frame after "--updated", if the hand-off left one. Never
// touches the disk (the window thread calls it).
std::optional<std::string> launcher_updated_notice(const std::filesystem::path& data_folder);

}  // namespace vendrel
