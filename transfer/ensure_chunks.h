// Makes every chunk a package needs present and verified in the chunk cache: cleans stale
// cache files, checks what is cached, checks free space, downloads the rest on up to four
// workers under the shared speed limit, with pause, stop and live progress.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "release/records.h"
#include "release/service_client.h"
#include "transfer/job_progress.h"

namespace vendrel {

// Runs on the job thread and returns when every worker has ended. Progress: phase
// checking_cache counts the needed chunks as they are checked, then phase downloading counts
// the compressed bytes of the missing ones as they arrive. Cache files of other packages (WIRE and
// WIRE.part names only) are removed; anything else in the folder stays. Chunks fetched before a
// failure or a stop stay cached for the next run. Download failures come as "Could not finish the
// download" over the first failing worker's error (a stop keeps ErrorKind::stopped), and a
// full disk as "The disk is full" over that (ErrorKind::disk_full), as assembly says it.
//
// `shared_bytes` is the part of the package's content the install will not write because it
// links files an older build already holds; the free-space check leaves it out.
[[nodiscard]] Status ensure_chunks(const ServiceClient& client,
                                   const std::filesystem::path& chunks_folder,
                                   const Package& package, JobProgress& progress,
                                   std::uint64_t shared_bytes = 0);

}  // namespace vendrel
