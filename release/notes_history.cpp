#include "release/notes_history.h"

#include "json/strict_reader.h"

namespace vendrel {
namespace {

Status set_version(NotesEntry& entry, std::string_view text) {
  entry.notes.version = text;
  return {};
}
Status set_en(NotesEntry& entry, std::string_view text) {
  entry.notes.en = text;
  return {};
}
Status set_de(NotesEntry& entry, std::string_view text) {
  entry.notes.de = text;
  return {};
}

constexpr json::FieldRule entry_fields[] = {
    json::field<&NotesEntry::sequence>("sequence"),
    json::field<&set_version>("version"),
    json::field<&set_en>("en"),
    json::field<&set_de>("de"),
};
constexpr json::RecordRule entry_rule = json::record<NotesEntry>("a history entry", entry_fields);

}  // namespace

Result<std::vector<NotesEntry>> parse_notes_history(std::string_view text) {
  std::vector<NotesEntry> history;
  VENDREL_TRY(json::read_list(text, entry_rule, history));
  return history;
}

}  // namespace vendrel
