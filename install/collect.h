// Removal of build folders no longer needed. Only folders that prove to be builds (a valid
// slot name and a release.json that verifies) are touched, and in them only the files their
// release lists: saves, logs and other files the game wrote survive, with the folders that
// hold them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "install/slots.h"
#include "release/verify.h"

namespace vendrel {

// The caller holds the store lock. `keep`'s active and previous builds are left alone; with
// no `keep` every build goes. A failed link check or removal ends the collection with its
// error; what was removed stays removed.
[[nodiscard]] Status collect_stale_builds(const std::filesystem::path& store,
                                          const std::optional<Slots>& keep,
                                          const ReleaseTrust& trust);

// Removes what an install that was cut off between creating its build folder and writing the
// folder's release.json leaves behind: a folder with a build slot name, not kept, holding no
// release.json and nothing but unfinished safe-write temporary files (".tmp" and 6 letters or
// digits). Such a folder never held a game file, so nothing of the player's can be in it.
// Errors are ignored: what cannot be removed now is tried again by the next install.
void remove_abandoned_builds(const std::filesystem::path& store, const std::optional<Slots>& keep);

// Before an install's tidying: a build that `keep` does not name may be one an earlier install
// was writing when the process was killed or the power went. Each of its files that holds a
// content in `wanted` (item hashes, sorted), is not longer than the item and has no second name
// in another build is moved into the cache as a kept file (named by that hash; with ".part"
// when shorter), for the install to hash and take instead of downloading it again. Errors are
// ignored: such a file is just fetched again.
void keep_files_of_unfinished_builds(const std::filesystem::path& store,
                                     const std::optional<Slots>& keep, const ReleaseTrust& trust,
                                     const std::filesystem::path& chunks_folder,
                                     const std::vector<std::string>& wanted);

// Removes the unfinished safe-write temporary files (".tmp" and 6 letters or digits) directly
// in `folder`, which a process killed in the middle of a write leaves. Only while nothing else
// writes there. Errors are dropped.
void remove_unfinished_writes(const std::filesystem::path& folder);

// What every store operation does first under the store lock, so that nothing a crash cut off
// outlives the next run: every build `keep` does not name is collected (with no `keep`, every
// build: an unreadable installed.json keeps nothing), abandoned build folders go, and so do
// unfinished safe-write temporary files in the store folder itself and the seen records of
// builds not kept. Errors are dropped; what
// cannot be removed now is tried again next time.
void tidy_store(const std::filesystem::path& store, const std::optional<Slots>& keep,
                const ReleaseTrust& trust);

}  // namespace vendrel
