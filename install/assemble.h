// Assembly of a new build folder: every item written from its chunks (from the cache or
// straight from the service) and checked against its whole-file hash as it is written, moved in
// from what an interrupted install kept, or shared with an older build's file; then every file
// flushed to disk and every folder it created synced, so that a slot switch never points at
// files a power cut could take back. One Assembly per build, one record per item.
//
// Written files can go to a background flush as each one is closed, so the disk writes back
// what is finished while the rest is still being downloaded and written.
#pragma once

#include <filesystem>
#include <memory>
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

// Per item, in package order: what its link source looked like when the older build last
// hashed that file's content and found it right (the older build's seen record); nothing where
// unknown.
using SourceRecords = std::vector<std::optional<platform::FileIdentity>>;

// How an item's file got into the new build.
enum class ItemOrigin : unsigned char {
  none,     // not there (yet)
  written,  // written by this assembly from its chunks, or a file an earlier install kept
  linked,   // a second name of an older build's file
  cloned,   // a clone of an older build's file, sharing its blocks
};

// What assembly knows of one item of the package.
// Its place in the build is not kept: a path per item of a large game costs more than the rest
// of the record, and it is joined again from the item's own path where needed.
struct AssemblyItem {
  ItemOrigin origin = ItemOrigin::none;  // anything but none: its name is in the build
  // Its content was hashed in full and found right by this process as it was written (or moved
  // in), so reading it back would only read what was just hashed.
  bool hashed = false;
  bool flushing = false;  // handed to the background flush, which makes it durable
  // The identity of a hashed file once it was on disk.
  std::optional<platform::FileIdentity> seen;

  bool shared() const { return origin == ItemOrigin::linked || origin == ItemOrigin::cloned; }
};

// Whether files are handed to a BackgroundFlush as each one is closed.
enum class Flushing : unsigned char {
  at_the_end,     // make_durable flushes every file
  in_background,  // while the rest is still written; one flush of the volume at the end
                  // where the system can be trusted with it
};

// One new build folder being assembled from a package, one record per item in package order.
// The caller removes the build folder on failure.
class Assembly {
 public:
  Assembly(std::filesystem::path folder, const Package& package,
           Flushing flushing = Flushing::at_the_end);
  Assembly(Assembly&&) noexcept = default;
  Assembly& operator=(Assembly&&) noexcept = default;

  const std::filesystem::path& folder() const { return folder_; }
  const std::vector<AssemblyItem>& items() const { return items_; }
  // Where item `index` lies in the build.
  std::filesystem::path file_of(std::size_t index) const;
  // Every folder assembly created, strictly inside the build folder.
  const std::vector<std::filesystem::path>& folders() const { return folders_; }

  // From now on every finished background flush adds its bytes to `progress`, and so do those
  // finished before.
  void report_flushes_to(JobProgress& progress);

  // Moves each whole kept file whose content hashes right into the build, in place of writing
  // it. Returns, per item, whether it must still be written: a kept file that does not hash
  // right is removed and its item written like any other.
  [[nodiscard]] Result<WrittenItems> take_kept_files(const LinkSources& kept, WrittenItems which,
                                                     JobProgress& progress, CountContent count);

  // Writes the items marked in `which` (all when empty) from `source`, several at once; the
  // error is the one the first failing item in package order gives ("Stopped", "No parent",
  // "Expected a folder", "Bad installed checksum for PATH", chunk and file errors). Items marked
  // executable get the platform's execute permission. An item with a `partial` kept file goes
  // on from it: the chunks at its start that hash right are read into the whole-file hash
  // instead of being fetched (and counted as kept progress), the rest is written after them.
  [[nodiscard]] Status write_items(const WrittenItems& which, const ChunkSource& source,
                                   JobProgress& progress, CountContent count,
                                   const LinkSources& partial = {});

  // Gives each item with a link source its clone or second name (as `sharing` says), in
  // package order, adding its size to the progress; where the volume cannot, or the clone or
  // link fails, the item is written from `source` like any other. A shared file whose source
  // still looks exactly as `vouched` recorded it before and after the sharing holds that
  // content: it counts as hashed (the new build's check need not read it), with its new
  // identity kept for the new build's record. Every other shared file is left for the check.
  [[nodiscard]] Status share_items(const LinkSources& link_sources, const ChunkSource& source,
                                   JobProgress& progress, Sharing sharing = Sharing::link,
                                   const SourceRecords& vouched = {});

  // Makes the build durable, the build folder's own name in its parent included: waits for the
  // background flush; where that flushed the whole volume, nothing is left to do. Otherwise
  // flushes every written file not handed to it (several at once; the first failure in package
  // order is returned), then syncs every folder assembly created, the build folder and its
  // parent.
  [[nodiscard]] Status make_durable(JobProgress* progress = nullptr);

  // Replaces the shared file of item `index` with a new file written from `source`, leaving the
  // older build's file as it is: for a shared file that failed the new build's check. Flushes it
  // to disk and syncs its folder.
  [[nodiscard]] Status rewrite_shared_item(std::size_t index, const ChunkSource& source,
                                           JobProgress& progress);

  // After a failure or a stop: moves every file this assembly wrote whole and hashed right from
  // the build folder into the cache as a kept file, and every file it began as a partial one.
  // Errors are ignored; what is not kept is downloaded again.
  void keep_finished_files(const std::filesystem::path& chunks_folder);

  // Per item: hashed, for the new build's check.
  std::vector<char> hashed() const;
  // Per item: the identity of each hashed file once on disk; told once.
  std::vector<std::optional<platform::FileIdentity>> take_seen();

 private:
  void written(std::size_t index, std::filesystem::path path, std::uint64_t bytes);

  std::filesystem::path folder_;
  const Package* package_;
  std::vector<AssemblyItem> items_;
  std::vector<std::filesystem::path> folders_;
  std::unique_ptr<BackgroundFlush> flush_;
};

// Phase 2 with total = sum of item sizes: every item written from the cache alone, or shared
// as `link_sources` says; the caller makes it durable.
[[nodiscard]] Result<Assembly> assemble_build(const std::filesystem::path& build_folder,
                                              const Package& package,
                                              const std::filesystem::path& chunks_folder,
                                              JobProgress& progress,
                                              const LinkSources& link_sources = {});

// Puts a new file at `path` (an item's place in a build, already joined and checked) written
// from `source` and checked against the item's hash, flushed to disk with its folder synced.
// What stood there goes first: a plain file's name only (another build that shares the file
// keeps it), a folder or anything else is refused ("Expected a file").
[[nodiscard]] Status rewrite_item(const std::filesystem::path& path, const Item& item,
                                  const ChunkSource& source, JobProgress& progress);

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

// Threads for a BackgroundFlush on this machine.
unsigned flush_threads();

}  // namespace vendrel
