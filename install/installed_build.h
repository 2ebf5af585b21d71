// An installed build as the engine sees it: where it lives and the verified release it was
// made from. Loading one re-reads and fully verifies the build's release.json.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "install/slots.h"
#include "release/records.h"
#include "release/verify.h"

namespace vendrel {

struct InstalledBuild {
  std::filesystem::path folder;         // the active build folder
  VerifiedRelease release;              // from folder/release.json, signature checked
  std::optional<std::string> rejected;  // copy of Slots::rejected

  const Package& game() const { return release.artifacts.game; }
};

// The build folder's release.json, read with the 8 MiB cap and verified against `trust`.
[[nodiscard]] Result<VerifiedRelease> read_build_release(const std::filesystem::path& build_folder,
                                                         const ReleaseTrust& trust);

// resolve_slot(slots.active), then its release.json read and verified.
[[nodiscard]] Result<InstalledBuild> load_build(const Slots& slots,
                                                const std::filesystem::path& store,
                                                const ReleaseTrust& trust);

// load_slots then load_build: the engine's view of the installation. Every error means "no
// installation" to the caller.
[[nodiscard]] Result<InstalledBuild> load_installed(const std::filesystem::path& store,
                                                    const ReleaseTrust& trust);

}  // namespace vendrel
