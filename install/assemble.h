// Assembly of a new build folder: every item written from its chunks (from the cache or
// straight from the service) and checked against its whole-file hash as it is written, or given
// a second name of an older build's file; then every file flushed to disk and every folder it
// created synced, so that a slot switch never points at files a power cut could take back.
//
// Written files can be handed to a BackgroundFlush as each one is closed, so the disk writes
// back what is finished while the rest is still being downloaded and written.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.h"
#include "install/background_flush.h"
#include "install/chunk_source.h"
#include "platform/file_link.h"
#include "release/records.h"
#include "transfer/download_plan.h"
#include "transfer/job_progress.h"

namespace vendrel {

// What assembly created, in package order, for make_build_durable.
struct AssembledBuild {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> files;  // one per item
  std::vector<char> linked;                  // per item: a second name of an older build's file
  std::vector<char> cloned;  // per item: a clone of an older build's file, sharing its blocks
  // Per item: its content was hashed in full and found right by this process as it was
  // written (or moved in), so reading it back would only read what was just hashed.
  std::vector<char> hashed;
  std::vector<std::filesystem::path> folders;  // strictly inside the build folder
  // Per item: the identity of a hashed file once it was on disk (BackgroundFlush::finish).
  std::vector<std::optional<platform::FileIdentity>> seen;
  // Per item: handed to a BackgroundFlush, which makes it durable.
  std::vector<char> flushing;

  void resize(std::size_t items);
};

// Per item, in package order: a file of a build already in the store that holds exactly the
// content the item needs (same size and hash, same executable flag), to be given a second
// name in the new build instead of being written again; empty to write the item from its
// chunks. An empty list writes every item.
using LinkSources = std::vector<std::filesystem::path>;

// How files the new build has in common with an older one get into it without being written.
enum class Sharing : unsigned char {
  clone,  // a clone of the older file (its own file, sharing blocks): the older build stays as
          // it is whatever the game does to the new one
  link,   // a second name of the older file: both builds share one file, and a write through
          // either name changes both, so the older build is checked before it is trusted again
  none,   // written from chunks like any other
};

// Whether writing an item counts its content bytes in the progress: not while the progress
// counts the download that feeds the files.
enum class CountContent : unsigned char { yes, no };

// Writes the items marked in `which` (all when empty) from `source`, several at once; the error
// is the one the first failing item in package order gives ("Stopped", "No parent", "Expected a
// folder", "Bad installed checksum for PATH", chunk and file errors). Each written file is
// handed to `flush` once it is closed (when given). Items marked executable get the platform's
// execute permission. The caller removes the build folder on failure.
// An item with a `partial` kept file goes on from it: the chunks at its start that hash right
// are read into the whole-file hash instead of being fetched (and counted as kept progress),
// the rest is written after them.
[[nodiscard]] Status write_items(AssembledBuild& build, const Package& package,
                                 const WrittenItems& which, const ChunkSource& source,
                                 JobProgress& progress, CountContent count, BackgroundFlush* flush,
                                 const LinkSources& partial = {});

// Per item, in package order: what its link source looked like when the older build last
// hashed that file's content and found it right (the older build's seen record); nothing where
// unknown.
using SourceRecords = std::vector<std::optional<platform::FileIdentity>>;

// Gives each item with a link source its clone or second name (as `sharing` says), in package
// order, adding its size to the progress; where the volume cannot, or the clone or link fails,
// the item is written from `source` like any other. A clone is handed to `flush` like a written
// file. A shared file whose source still looks exactly as `vouched` recorded it before and after
// the sharing holds that content: it counts as hashed (the new build's check need not read it),
// with its new identity kept for the new build's record. Every other shared file is left for
// the check to read.
[[nodiscard]] Status link_items(AssembledBuild& build, const Package& package,
                                const LinkSources& link_sources, const ChunkSource& source,
                                JobProgress& progress, BackgroundFlush* flush,
                                Sharing sharing = Sharing::link, const SourceRecords& vouched = {});

// Phase 2 with total = sum of item sizes: write_items and link_items from the cache alone,
// flushing at the end (make_build_durable).
[[nodiscard]] Result<AssembledBuild> assemble_build(const std::filesystem::path& build_folder,
                                                    const Package& package,
                                                    const std::filesystem::path& chunks_folder,
                                                    JobProgress& progress,
                                                    const LinkSources& link_sources = {});

// Replaces the shared (linked or cloned) file of item `index` with a new file written from
// `source`, leaving the older build's file as it is: for a shared file that failed the new
// build's check. Flushes it to disk and syncs its folder.
[[nodiscard]] Status rewrite_linked_item(AssembledBuild& build, const Package& package,
                                         std::size_t index, const ChunkSource& source,
                                         JobProgress& progress);

// Puts a new file at `path` (an item's place in a build, already joined and checked) written
// from `source` and checked against the item's hash, flushed to disk with its folder synced.
// What stood there goes first: a plain file's name only (another build that shares the file
// keeps it), a folder or anything else is refused ("Expected a file").
[[nodiscard]] Status rewrite_item(const std::filesystem::path& path, const Item& item,
                                  const ChunkSource& source, JobProgress& progress);

// Makes the build durable: waits for `flush` (when given) and flushes every written file not
// handed to it (several at once; the first failure in package order is returned), then syncs
// every folder assembly created and the build folder itself.
[[nodiscard]] Status make_build_durable(AssembledBuild& build, BackgroundFlush* flush = nullptr,
                                        JobProgress* progress = nullptr);

// Files of an install that did not finish, kept in the chunk cache under the name of their
// content digest (64 lowercase hexadecimal digits, as a cached chunk is named by its wire
// digest): a whole file as DIGEST, a file cut off after some of its chunks as DIGEST.part. The
// next install hashes them again and takes them instead of downloading what they hold. An older
// launcher sees cache entries no package needs and removes them.
struct KeptFiles {
  LinkSources whole;    // per item: DIGEST with the item's size
  LinkSources partial;  // per item without a whole one: DIGEST.part, shorter than the item
};

// The kept files of the items marked in `which` (all when empty); one item per digest.
KeptFiles find_kept_files(const std::filesystem::path& chunks_folder, const Package& package,
                          const WrittenItems& which);

// The cache names of every kept file, sorted, for the cache's cleaning to leave alone.
std::vector<std::string> kept_file_names(const Package& package, const KeptFiles& kept);

// Moves each whole kept file whose content hashes right into the build, in place of writing it,
// and hands it to `flush`. Returns, per item, whether it must still be written: a kept file
// that does not hash right is removed and its item written like any other.
[[nodiscard]] Result<WrittenItems> take_kept_files(AssembledBuild& build, const Package& package,
                                                   const LinkSources& kept, WrittenItems which,
                                                   JobProgress& progress, CountContent count,
                                                   BackgroundFlush* flush);

// After a failure or a stop: moves every file this install wrote whole and hashed right from
// the build folder into the cache as a kept file, and every file it began as a partial one.
// Errors are ignored; what is not kept is downloaded again.
void keep_finished_files(const AssembledBuild& build, const Package& package,
                         const std::filesystem::path& chunks_folder);

// Threads for a BackgroundFlush on this machine.
unsigned flush_threads();

}  // namespace vendrel
