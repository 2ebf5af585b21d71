// Makes every chunk a package needs present and verified in the chunk cache: cleans stale
// cache files, checks what is cached, checks free space, downloads the rest on up to four
// workers under the shared speed limit, with pause, stop and live progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "release/records.h"
#include "release/service_client.h"
#include "transfer/download_plan.h"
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

// One listing of the chunk cache, so that a large package's chunks and kept files are not looked
// for one by one. A name it does not hold was not in the cache when it was taken; where the
// cache could not be listed, any name may be there.
class CacheListing {
 public:
  explicit CacheListing(const std::filesystem::path& chunks_folder);
  bool may_hold(std::string_view name) const;

 private:
  bool listed_ = false;
  std::vector<std::string> names_;  // sorted
};

// Where the chunks of an install's written files come from.
struct ChunkSupply {
  // Wire digests of the chunks present and verified in the cache, ascending.
  std::vector<std::string> cached;
  // The missing chunks that the install fetches while it writes their file (fetch_chunk_bytes);
  // each is used once.
  std::vector<Chunk> streamed;
};

// ensure_chunks for an install that writes only the `written` items and takes every chunk it
// uses once straight from the service into its file. The cache keeps the chunks of the written
// items and the entries named in `keep` (sorted; 64-digit names of the installer's own, such as
// whole files kept from an interrupted install); its other own files are removed. Then the
// cached chunks are checked (phase checking_cache), the free space is checked against
// required_install_space, and the missing chunks used more than once are downloaded into the
// cache. The progress is left in phase downloading with the total of every missing chunk, of
// which those in the cache are done, for the install to go on counting the streamed ones.
//
// `held_locally`, when given, names the chunks the install reads from files it already has
// (the installed builds): they are neither checked in the cache nor fetched, nor kept there.
[[nodiscard]] Result<ChunkSupply> supply_chunks(
    const ServiceClient& client, const std::filesystem::path& chunks_folder, const Package& package,
    const WrittenItems& written, const std::vector<std::string>& keep, JobProgress& progress,
    const std::function<bool(const Chunk&)>& held_locally = {});

// Removes the cached chunks (and partial chunks) of every item of `package`, and the whole files
// kept for its items: for a package a complete build now holds, so the cache does not keep a
// second, compressed copy of the game.
// Only plain files of the cache's own names go; errors are ignored (the next install's cleaning
// tries again).
void drop_cached_chunks(const std::filesystem::path& chunks_folder, const Package& package);

}  // namespace vendrel
