/*
 * Keeps the small record of a store's builds as JSON and turns a slot name from it into a folder
 * path. One rule table drives both writing and parsing, so a saved record reads back as the same
 * value. Loading leaves the names unchecked; resolve_slot tests a name's form before it becomes a
 * path.
 */
#include "install/slots.h"

#include "json/strict_reader.h"
#include "json/writer.h"
#include "platform/read_capped.h"
#include "platform/reparse.h"
#include "platform/write_atomic.h"

namespace vendrel {

namespace {

// Plain ranges instead of isalnum: the locale has no say, and bytes above 0x7F fail whether char
// is signed or not.
bool is_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The order of this table is the key order in the written text.
constexpr json::FieldRule slots_fields[] = {
    json::field<&Slots::active>("active"),
    json::field<&Slots::previous>("previous", json::Presence::optional),
    json::field<&Slots::rejected>("rejected", json::Presence::optional),
};
constexpr json::RecordRule slots_rule = json::record<Slots>("the build slots", slots_fields);

}  // namespace

std::filesystem::path store_folder_of(const std::filesystem::path& library_folder) {
  return library_folder / store_folder_name;
}

bool is_build_slot_name(std::string_view name) {
  if (name.size() != build_name_prefix.size() + build_name_random_length) return false;
  if (!name.starts_with(build_name_prefix)) return false;
  for (char c : name.substr(build_name_prefix.size()))
    if (!is_alphanumeric(c)) return false;
  return true;
}

std::string format_slots(const Slots& slots) { return json::write<slots_rule>(slots); }

Result<Slots> parse_slots(std::string_view text) {
  Slots slots;
  VENDREL_TRY(json::read(text, slots_rule, slots));
  return slots;
}

Result<Slots> load_slots(const std::filesystem::path& store) {
  // Comes before the read, since a link here would lead the joined path elsewhere.
  VENDREL_TRY(refuse_reparse(store));
  VENDREL_TRY_ASSIGN(text, read_capped(store / slots_file_name, max_slots_bytes));
  return parse_slots(text);
}

Status save_slots(const Slots& slots, const std::filesystem::path& store) {
  return write_atomic(store / slots_file_name, format_slots(slots));
}

Result<std::filesystem::path> resolve_slot(const std::filesystem::path& store,
                                           std::string_view name) {
  // Only letters, digits and the prefix's hyphen pass, so the name holds no separator or dots and
  // the result stays a direct child of the store.
  if (!is_build_slot_name(name)) return fail("Invalid build slot");
  // The name is plain ASCII, so the narrow form is the same on every platform.
  std::filesystem::path folder = store / std::string(name);
  VENDREL_TRY(refuse_reparse(folder));
  return folder;
}

}  // namespace vendrel
