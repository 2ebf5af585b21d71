// The notes of every version the service has published, newest first: releases/history.json
// beside the release notes page, kept by the publisher because the signed document carries only
// the latest notes. Not signed: its texts are shown as text and decide nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "release/records.h"

namespace vendrel {

struct NotesEntry {
  std::uint64_t sequence = 0;  // of the release that last published this version
  Notes notes;
};

// A JSON list of {"sequence", "version", "en", "de"} records.
[[nodiscard]] Result<std::vector<NotesEntry>> parse_notes_history(std::string_view text);
// The same list as parse_notes_history reads it, compact.
[[nodiscard]] std::string notes_history_json(const std::vector<NotesEntry>& history);

}  // namespace vendrel
