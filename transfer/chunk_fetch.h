// One content chunk: fetched from the service into the chunk cache (resuming a partial file
// with a Range request), and later read back and decoded to verified content bytes.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "release/records.h"
#include "release/service_client.h"
#include "transfer/job_progress.h"

namespace vendrel {

// Up to four attempts with 250/500/1000 ms back-off (on the progress clock); a full disk
// (ErrorKind::disk_full) is not tried again. On success chunks_folder/WIRE holds the verified
// compressed chunk, written to disk before it got its final name. The progress counts the
// chunk's bytes as they are written, each byte once however many attempts it takes (a leftover
// partial file counts as kept, not as arrived); `bytes` in all once the fetch succeeds.
// Failures keep chunks_folder/WIRE.part for the next attempt or the next run, which resume it
// with a Range request, except a checksum mismatch and an answer whose range does not match
// the request ("Wrong download range"): those remove it, so the next attempt fetches the whole
// chunk. A stop returns "Stopped" (ErrorKind::stopped) without another request; a pause holds
// the fetch between blocks. Every block passes the shared speed limit (JobProgress::throttle).
// Called by up to four download workers at once, each on a different chunk.
[[nodiscard]] Status fetch_chunk(const ServiceClient& client,
                                 const std::filesystem::path& chunks_folder, const Chunk& chunk,
                                 JobProgress& progress);

// fetch_chunk for a chunk that goes straight into a file instead of the cache: the verified
// compressed chunk in memory. The same attempts, back-off, checks, speed limit, pause, stop and
// progress; an interrupted body is resumed from what already arrived with a Range request.
// Nothing is written to disk, so nothing of it outlives the call.
[[nodiscard]] Result<std::string> fetch_chunk_bytes(const ServiceClient& client, const Chunk& chunk,
                                                    JobProgress& progress);

// The content of a compressed chunk held in memory: checked against the wire length and digest
// ("Corrupt download"), decompressed and checked as decode_chunk does. Any thread.
[[nodiscard]] Result<std::string> decode_wire(std::string_view wire_bytes, const Chunk& chunk);

// decode_wire for bytes already checked against the wire length and digest, as
// fetch_chunk_bytes returns them: only decompressed and checked against the content.
[[nodiscard]] Result<std::string> decode_checked_wire(std::string_view wire_bytes,
                                                      const Chunk& chunk);

// The cached chunk's content: chunks_folder/WIRE read (at most `bytes`), checked against the
// wire digest ("Corrupt download"), decompressed (zlib framing) and checked against the
// content length and digest ("Invalid decompressed chunk"). Holds the compressed and the
// decompressed chunk in memory. Any thread.
[[nodiscard]] Result<std::string> decode_chunk(const std::filesystem::path& chunks_folder,
                                               const Chunk& chunk);

}  // namespace vendrel
