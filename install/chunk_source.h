// Where assembly takes a chunk's content from: first the files of the builds already installed
// (LocalSeeds), where a chunk of the same content is read and hashed; then the chunk cache for a
// chunk it holds; the update service for any other, fetched into memory and checked as a cached
// chunk is, then written straight into its file. Nothing of a fetched chunk is kept on disk but
// the file it went into.
//
// Read-only after construction: any number of assembling threads may use one source at once.
// At most `service_connections` of them fetch at the same time, however many write: the others
// decode, hash and write what they fetched while those connections stay busy.
#pragma once

#include <filesystem>
#include <semaphore>
#include <string>
#include <vector>

#include "base/error.h"
#include "install/local_seeds.h"
#include "release/records.h"
#include "release/service_client.h"
#include "transfer/job_progress.h"

namespace vendrel {

// Requests one install has open on the update service at once.
inline constexpr unsigned service_connections = 4;

class ChunkSource {
 public:
  // A source that only has the cache: every chunk must be there.
  explicit ChunkSource(std::filesystem::path chunks_folder);
  // `cached`: the wire digests present in the cache, ascending; every other chunk comes from
  // `client`, which must outlive the source. `seeds`, when given, are looked in first and must
  // outlive the source too.
  ChunkSource(std::filesystem::path chunks_folder, std::vector<std::string> cached,
              const ServiceClient& client, const LocalSeeds* seeds = nullptr);

  // The chunk's verified content ("Corrupt download", "Invalid decompressed chunk", the
  // download's errors). A fetched chunk counts its compressed bytes in `progress` as they arrive;
  // a caller beyond `service_connections` waits for a connection to come free.
  [[nodiscard]] Result<std::string> content(const Chunk& chunk, JobProgress& progress) const;

  const std::filesystem::path& chunks_folder() const { return chunks_folder_; }

 private:
  bool is_cached(const Chunk& chunk) const;

  std::filesystem::path chunks_folder_;
  std::vector<std::string> cached_;
  const ServiceClient* client_ = nullptr;
  const LocalSeeds* seeds_ = nullptr;
  // The only state that changes: who holds a connection. A thread holds one for the fetch
  // alone, not while it decodes and writes.
  mutable std::counting_semaphore<service_connections> connections_{service_connections};
};

}  // namespace vendrel
