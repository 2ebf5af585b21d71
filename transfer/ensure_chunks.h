// Makes every chunk a package needs present and verified in the chunk cache: cleans stale
// cache files, checks what is cached, checks free space, downloads the rest on up to four
// workers under the shared speed limit, with pause, stop and live progress.
#pragma once

#include <filesystem>

#include "release/records.h"
#include "release/service_client.h"
#include "shell/error.h"
#include "transfer/job_progress.h"

namespace vendrel {

[[nodiscard]] Status ensure_chunks(const ServiceClient& client,
                                   const std::filesystem::path& chunks_folder,
                                   const Package& package, JobProgress& progress);

}  // namespace vendrel
