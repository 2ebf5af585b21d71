// Assembly of a new build folder from the chunk cache: every item written from its decoded
// chunks and checked against its whole-file hash; then every file flushed to disk and every
// folder it created synced, so that a slot switch never points at files a power cut could take
// back.
//
// The two steps are apart so the disk writes back everything at once, on several threads,
// instead of one file at a time between the decoding of the next.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"
#include "release/records.h"
#include "transfer/job_progress.h"

namespace vendrel {

// What assembly created, in package order, for make_build_durable.
struct AssembledBuild {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> files;    // one per item
  std::vector<std::filesystem::path> folders;  // strictly inside the build folder
};

// Phase 2 with total = sum of item sizes. Files are assembled on several threads; the error is
// the one the first failing item in package order gives ("Stopped", "No parent", "Expected a
// folder", "Bad installed checksum for PATH", decode and file errors). The caller removes the
// build folder on failure. Items marked executable get the platform's execute permission.
[[nodiscard]] Result<AssembledBuild> assemble_build(const std::filesystem::path& build_folder,
                                                    const Package& package,
                                                    const std::filesystem::path& chunks_folder,
                                                    JobProgress& progress);

// Flushes every assembled file to disk (several at once; the first failure in package order is
// returned), then syncs every folder assembly created and the build folder itself.
[[nodiscard]] Status make_build_durable(const AssembledBuild& build);

}  // namespace vendrel
