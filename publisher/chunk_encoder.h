// Turns the files of a package into items and chunks in the service's chunk folder: reads each
// file once, cuts it with the content-defined chunker, and compresses the chunks (zlib framing,
// libdeflate) on a pool of worker threads, writing each new chunk as chunks/<wire> through a
// temporary file and a rename.
//
// Memory stays bounded whatever the file sizes: a few readers each hold one read buffer, and
// at most two chunks per worker wait between the readers and the workers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "publisher/package_folder.h"
#include "publisher/publish.h"
#include "release/records.h"

namespace vendrel {

// Chunks the service already holds, by content digest: a chunk whose content is listed here
// and whose file is present and intact is taken as it is, without compressing it again (so a
// changed compression level does not make players download unchanged content).
struct KnownChunk {
  std::string wire;
  std::uint64_t bytes = 0;
};
using KnownChunks = std::unordered_map<std::string, KnownChunk>;

struct EncodedFiles {
  std::vector<Item> items;        // in the order of the files given
  std::set<std::string> written;  // wires of chunk files this run wrote
  std::set<std::string> present;  // wires of chunk files found intact and kept
};

// On success every chunk file written is durable (flushed, and the chunk folder synced), so a
// document may name them. Fails with the first error any reader or worker met ("File changed while
// publishing: PATH" when a file's length is not what was listed); chunk files written before the
// failure stay (they are complete and unreferenced).
[[nodiscard]] Result<EncodedFiles> encode_files(const std::vector<SourceFile>& files,
                                                const std::filesystem::path& chunks_folder,
                                                const KnownChunks& known,
                                                const PublishOptions& options);

}  // namespace vendrel
