/*
 * Reads and writes the notes history as JSON, with one field table driving both directions so that
 * their names agree.
 */
#include "release/notes_history.h"

#include "json/strict_reader.h"
#include "json/writer.h"

namespace vendrel {
namespace {

// Rows with two member pointers reach into the nested notes, which keeps the JSON record flat.
constexpr json::FieldRule entry_fields[] = {
    json::field<&NotesEntry::sequence>("sequence"),
    json::field<&NotesEntry::notes, &Notes::version>("version"),
    json::field<&NotesEntry::notes, &Notes::en>("en"),
    json::field<&NotesEntry::notes, &Notes::de>("de"),
};
constexpr json::RecordRule entry_rule = json::record<NotesEntry>("a history entry", entry_fields);

}  // namespace

Result<std::vector<NotesEntry>> parse_notes_history(std::string_view text) {
  std::vector<NotesEntry> history;
  // A failed read returns here, so the caller never receives a partial list.
  VENDREL_TRY(json::read_list(text, entry_rule, history));
  return history;
}

std::string notes_history_json(const std::vector<NotesEntry>& history) {
  return json::write_list<entry_rule>(history);
}

}  // namespace vendrel
