// Mending a build in place: every file is checked, and one that fails is replaced by a file of
// its own written from a chunk source. This is what keeps a fallback build whole when it
// shared files with a build the game wrote into, or with one that was damaged: the fallback is
// mended before it is ever rolled back to, or dropped.
//
// Called on a job thread with the store lock held.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "install/chunk_source.h"
#include "install/slots.h"
#include "release/records.h"
#include "release/verify.h"
#include "transfer/job_progress.h"

namespace vendrel {

// Checks every file of the build (every byte read) and rewrites each that fails from `source`:
// the damaged file's name goes (a file another build shares under another name stays there),
// and a new file is written, hashed, flushed and synced. Returns the first failure that could
// not be mended, as "Damaged file: PATH" over its cause, or "Stopped".
[[nodiscard]] Status mend_build(const std::filesystem::path& build_folder, const Package& package,
                                const ChunkSource& source, JobProgress& progress);

// The fallback build of `slots` mended with mend_build. A fallback that cannot be loaded or
// mended, or whose check is stopped, is dropped: `slots.previous` becomes none and installed.json
// is saved so, and the folder goes with the next tidying. The failure is returned after the drop.
[[nodiscard]] Status keep_fallback(const std::filesystem::path& store, Slots& slots,
                                   const ReleaseTrust& trust, const ChunkSource& source,
                                   JobProgress& progress);

// installed.json saved with no fallback: for a fallback that could not be kept whole.
[[nodiscard]] Status drop_fallback(const std::filesystem::path& store, Slots& slots);

}  // namespace vendrel
