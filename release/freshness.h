// Records a newly verified release in latest.json of the data folder, refusing one that is
// older than what the launcher already knows.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "release/records.h"
#include "release/verify.h"

namespace vendrel {

// `installed` is the installed build's release when there is one. Fails with "Refused stale
// release" and writes nothing when `fresh` may not replace what is known; otherwise writes
// fresh.raw to data_folder/latest.json through write_atomic.
[[nodiscard]] Status record_latest(const std::filesystem::path& data_folder,
                                   const VerifiedRelease& fresh, const VerifiedRelease* installed,
                                   const ReleaseTrust& trust);

// latest.json read back and verified; absent when missing, oversized or invalid.
[[nodiscard]] std::optional<VerifiedRelease> load_latest(const std::filesystem::path& data_folder,
                                                         const ReleaseTrust& trust);

}  // namespace vendrel
