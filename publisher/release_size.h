// How large a release's envelope can get, known before a single chunk is compressed or written:
// the launcher refuses an envelope above 8 MiB, and a publisher must hear that before the
// service folder changes.
//
// The bound takes every item as it will be listed, digests at their fixed length, and each
// chunk at the most it can hold: first with the chunk count the file sizes allow (every chunk
// but the last is at least the chunker's minimum), and where that is not enough, with the exact
// cuts of the chunker over the files' bytes. A compressed chunk counts at libdeflate's bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "publisher/json_output.h"
#include "publisher/package_folder.h"
#include "publisher/publish.h"
#include "release/records.h"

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

// The record form to write (object when it fits, else compact), or "Metadata too large" with
// the bound in its cause when neither fits.
[[nodiscard]] Result<RecordForm> choose_record_form(const PlannedRelease& plan,
                                                    const PublishOptions& options);

}  // namespace vendrel
