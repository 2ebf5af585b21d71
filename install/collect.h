// Removal of build folders no longer needed. Only folders that prove to be builds (a valid
// slot name and a release.json that verifies) are touched, and in them only the files their
// release lists: saves, logs and other files the game wrote survive, with the folders that
// hold them.
#pragma once

#include <filesystem>
#include <optional>

#include "install/slots.h"
#include "release/verify.h"
#include "shell/error.h"

namespace vendrel {

// The caller holds the store lock. `keep`'s active and previous builds are left alone; with
// no `keep` every build goes. A failed link check or removal ends the collection with its
// error; what was removed stays removed.
[[nodiscard]] Status collect_stale_builds(const std::filesystem::path& store,
                                          const std::optional<Slots>& keep,
                                          const ReleaseTrust& trust);

}  // namespace vendrel
