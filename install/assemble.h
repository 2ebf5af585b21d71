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
  std::vector<char> linked;                    // per item: a second name of an older build's file
  std::vector<std::filesystem::path> folders;  // strictly inside the build folder
};

// Per item, in package order: a file of a build already in the store that holds exactly the
// content the item needs (same size and hash, same executable flag), to be given a second
// name in the new build instead of being written again; empty to write the item from its
// chunks. An empty list writes every item.
using LinkSources = std::vector<std::filesystem::path>;

// Phase 2 with total = sum of item sizes. Files are assembled on several threads; the error is
// the one the first failing item in package order gives ("Stopped", "No parent", "Expected a
// folder", "Bad installed checksum for PATH", decode and file errors). The caller removes the
// build folder on failure. Items marked executable get the platform's execute permission.
// An item with a link source is linked to it; where the volume cannot link, or the link fails,
// it is written from its chunks like any other (every chunk must be in the cache either way).
[[nodiscard]] Result<AssembledBuild> assemble_build(const std::filesystem::path& build_folder,
                                                    const Package& package,
                                                    const std::filesystem::path& chunks_folder,
                                                    JobProgress& progress,
                                                    const LinkSources& link_sources = {});

// Replaces the linked file of item `index` with a new file written from its chunks, leaving the
// older build's file as it is: for a shared file that failed the new build's check. Flushes it
// to disk and syncs its folder.
[[nodiscard]] Status rewrite_linked_item(AssembledBuild& build, const Package& package,
                                         std::size_t index,
                                         const std::filesystem::path& chunks_folder,
                                         JobProgress& progress);

// Flushes every assembled file to disk (several at once; the first failure in package order is
// returned), then syncs every folder assembly created and the build folder itself.
[[nodiscard]] Status make_build_durable(const AssembledBuild& build);

}  // namespace vendrel
