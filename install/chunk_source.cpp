/*
 * Tries the places a chunk can come from in order: a local seed, the cache folder, then the
 * service. A seed that fails to read is passed over, while a failed decode or fetch goes back to
 * the caller.
 */
#include "install/chunk_source.h"

#include <algorithm>

#include "transfer/chunk_fetch.h"

namespace vendrel {

ChunkSource::ChunkSource(std::filesystem::path chunks_folder)
    : chunks_folder_(std::move(chunks_folder)) {}

ChunkSource::ChunkSource(std::filesystem::path chunks_folder, std::vector<std::string> cached,
                         const ServiceClient& client, const LocalSeeds* seeds)
    : chunks_folder_(std::move(chunks_folder)),
      cached_(std::move(cached)),
      client_(&client),
      seeds_(seeds) {}

// Without a client every chunk counts as cached, so content() never reaches the fetch that
// dereferences `client_`. The binary search needs `cached_` sorted by wire digest.
bool ChunkSource::is_cached(const Chunk& chunk) const {
  return !client_ || std::binary_search(cached_.begin(), cached_.end(), chunk.wire);
}

Result<std::string> ChunkSource::content(const Chunk& chunk, JobProgress& progress) const {
  if (seeds_ && seeds_->has(chunk)) {
    if (auto local = seeds_->read(chunk)) return std::move(*local);
  }
  if (is_cached(chunk)) return decode_chunk(chunks_folder_, chunk);
  auto wire = [&] {
    // Given back however the fetch ends, an exception included: a lost connection would hold
    // up every other writer for good.
    struct Held {
      std::counting_semaphore<service_connections>& connections;
      ~Held() { connections.release(); }
    };
    connections_.acquire();
    const Held held{connections_};
    return fetch_chunk_bytes(*client_, chunk, progress);
  }();
  if (!wire) {
    Error error = std::move(wire).error().context("Could not finish the download");
    // A stop goes back as the plain stopped error, without the download context added above.
    if (error.is(ErrorKind::stopped)) return stopped();
    return fail(std::move(error));
  }
  return decode_checked_wire(*wire, chunk);
}

}  // namespace vendrel
