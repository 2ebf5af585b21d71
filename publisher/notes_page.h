// The release notes page the launcher's "Read all releases" link opens (https://HOST/releases/):
// every published version's notes in English and German, newest first. The notes are kept in
// releases/history.json beside the page, because the service's current document only carries
// the latest ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "release/notes_history.h"
#include "release/records.h"

namespace vendrel {

// The history in service/releases/history.json; empty when there is none yet. A file that
// exists but cannot be read is an error, so no history is ever dropped silently.
[[nodiscard]] Result<std::vector<NotesEntry>> read_notes_history(
    const std::filesystem::path& service);

// Adds or replaces (same version) the entry; a new version goes first.
void add_notes(std::vector<NotesEntry>& history, NotesEntry entry);

// The page itself; every notes text is HTML-escaped and shown with its line breaks.
std::string notes_page_html(const std::vector<NotesEntry>& history);

// Writes history.json and index.html under service/releases, each atomically.
[[nodiscard]] Status write_notes_page(const std::filesystem::path& service,
                                      const std::vector<NotesEntry>& history);

}  // namespace vendrel
