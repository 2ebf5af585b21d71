// How large a release's envelope can get, known before a single chunk is compressed or written:
// the launcher refuses an envelope above 8 MiB, and a publisher must hear that before the
// service folder changes. The same bound chooses the chunking of each release.
//
// The bound takes every item as it will be listed, digests at their fixed length, and each
// chunk at the most it can hold: first with the chunk count the file sizes allow (every chunk
// but the last is at least the chunker's minimum), and where that is not enough, with the exact
// cuts of the chunker over the files' bytes. A compressed chunk counts at libdeflate's bound.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "publisher/package_folder.h"
#include "publisher/publish.h"
#include "release/records.h"
#include "release/records_json.h"

namespace vendrel {

// The files of the platform being published, and the rest of the document as it will be.
struct PlannedRelease {
  Document document;  // the other platforms, sequence, protocol, notes; this platform is added
  std::string platform;
  Package game;  // version and entry; the files come from game_files
  Package launcher;
  const std::vector<SourceFile>* game_files = nullptr;
  const std::vector<SourceFile>* launcher_files = nullptr;
};

// Envelope bytes of a document of `document_bytes` bytes.
std::uint64_t envelope_size(std::uint64_t document_bytes);

// The chunkings a release may be cut with, smallest chunks first. Each step's chunks average
// about 0.6, 1.2, 1.9 and 2.0 MiB, so an envelope holds about 21, 41, 60 and 64 GiB of game
// files of one platform (less when the game has many small files, each a chunk of its own).
std::span<const ChunkingOptions> chunking_ladder();

struct ReleaseShape {
  ChunkingOptions chunking;
  json::Form form = json::Form::object;  // object when it fits, else compact
  std::uint64_t bound = 0;               // the most the envelope can take in that form
};

// The chunking and record form to write the release with. With ChunkingPolicy::as_given that
// is options.chunking. Otherwise it is the first step of chunking_ladder(), from the step that
// cut the platform's current game on (a step down would change every chunk and have every
// player download the whole game again; the step is found by cutting again a file the game
// still has), whose envelope stays within 90% of the cap and leaves
// as much room as it takes for each platform the tool knows that the document does not hold yet;
// failing that, the first step whose envelope fits the cap at all. "Metadata too large" with
// the bound in its cause when none fits.
[[nodiscard]] Result<ReleaseShape> plan_release_shape(const PlannedRelease& plan,
                                                      const PublishOptions& options);

}  // namespace vendrel
