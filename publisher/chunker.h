// Content-defined chunking (FastCDC with normalized chunking and a gear hash). Cut points
// depend only on the bytes around them, so an insertion or a deletion in a large file moves
// the boundaries near the change and leaves the other chunks, and their digests, as they were.
// The gear table is fixed: changing it would change every chunk of every release.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/error.h"

namespace vendrel {

// A cut never comes before min_size bytes, always at max_size bytes, and aims at avg_size
// (chunks come out about a quarter longer on average).
//
// An edit costs a player about two average chunks beyond the changed bytes themselves (the
// chunk it falls in, and the distance until the cuts agree again), so smaller chunks mean
// smaller updates; but every chunk takes about 200 bytes of the release envelope, which the
// launcher caps at 8 MiB. 512 KiB holds about 20 GiB of files per envelope (one platform, or
// 10 GiB each for two) while an edit costs about 1 MiB, against 2.3 MiB at 1 MiB. The publisher
// moves a larger game to larger chunks (release_size.h: chunking_ladder).
struct ChunkingOptions {
  std::size_t min_size = 128 * 1024;
  std::size_t avg_size = 512 * 1024;       // a power of two
  std::size_t max_size = 2 * 1024 * 1024;  // at most 2,097,152, the launcher's cap

  bool operator==(const ChunkingOptions&) const = default;
};

// Refuses sizes the chunker cannot honour ("Invalid chunking"): 64 <= min < avg <= max,
// avg a power of two, max within the launcher's chunk cap. With avg = max only the stricter
// mask cuts, so chunks run to max unless the content cuts them sooner.
[[nodiscard]] Status check_chunking(const ChunkingOptions& options);

// The length of the chunk that starts at data[0]. `data` holds at least max_size bytes, or
// everything up to the end of the file; the result is 1 to min(data.size(), max_size) (0 only
// for empty data).
std::size_t next_cut(std::span<const std::byte> data, const ChunkingOptions& options);

// Every chunk length of a whole buffer, in order (empty for empty data).
std::vector<std::size_t> chunk_lengths(std::span<const std::byte> data,
                                       const ChunkingOptions& options);

}  // namespace vendrel
