// Assembly of a new build folder from the chunk cache: every item written from its decoded
// chunks, checked against its whole-file hash, flushed to disk, and every folder it created
// synced, so that a slot switch after a successful assembly never points at files a power cut
// could take back.
#pragma once

#include <filesystem>

#include "release/records.h"
#include "shell/error.h"
#include "transfer/job_progress.h"

namespace vendrel {

// Phase 2 with total = sum of item sizes. Files are assembled on several threads; the error is
// the one the first failing item in package order gives ("Stopped", "No parent", "Expected a
// folder", "Bad installed checksum for PATH", decode and file errors). The caller removes the
// build folder on failure. Items marked executable get the platform's execute permission.
[[nodiscard]] Status assemble_build(const std::filesystem::path& build_folder,
                                    const Package& package,
                                    const std::filesystem::path& chunks_folder,
                                    JobProgress& progress);

}  // namespace vendrel
