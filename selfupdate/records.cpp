#include "selfupdate/records.h"

#include <cstddef>
#include <limits>

#include "json/rapidjson.h"
#include "json/strict_reader.h"
#include "platform/path_text.h"
#include "platform/read_capped.h"

namespace vendrel {

namespace {

constexpr std::size_t max_record_bytes = 1 << 20;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using json::Presence;

void put(Writer& w, const char* key, std::string_view value) {
  w.Key(key);
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}
void put_path(Writer& w, const char* key, const std::filesystem::path& value) {
  put(w, key, path_utf8(value).value_or(path_text(value)));
}
void put_flag(Writer& w, const char* key, bool value) {
  w.Key(key);
  w.Bool(value);
}

std::string finish(const rapidjson::StringBuffer& buffer) {
  return std::string(buffer.GetString(), buffer.GetSize());
}

Status path_into(std::filesystem::path& path, std::string_view text) {
  auto read = path_from_utf8(text);
  if (!read) return fail("invalid path: not well-formed UTF-8");
  path = std::move(*read);
  return {};
}

// The hand-off.

Status set_executable(HandOffRecord& record, std::string_view text) {
  return path_into(record.executable, text);
}
Status set_handed_off_at(HandOffRecord& record, std::uint64_t ms) {
  if (ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail("invalid value for field `handed_off_at_ms`: out of range");
  record.handed_off_at_ms = static_cast<std::int64_t>(ms);
  return {};
}

constexpr json::FieldRule hand_off_fields[] = {
    json::field<&set_executable>("executable"),
    json::field<&HandOffRecord::version>("version"),
    json::field<&set_handed_off_at>("handed_off_at_ms").described_as("an integer"),
    json::field<&HandOffRecord::process_id>("process_id", Presence::optional),
};
constexpr json::RecordRule hand_off_rule =
    json::record<HandOffRecord>("a hand-off record", hand_off_fields);

// The notice.

Status set_notice_kind(LauncherNotice& notice, std::string_view kind) {
  if (kind == "updated")
    notice.kind = LauncherNotice::Kind::updated;
  else if (kind == "restored")
    notice.kind = LauncherNotice::Kind::restored;
  else
    return fail("unknown notice kind `" + std::string(kind) + "`");
  return {};
}

constexpr json::FieldRule notice_fields[] = {
    json::field<&set_notice_kind>("kind"),
    json::field<&LauncherNotice::version>("version"),
    json::field<&LauncherNotice::reason>("reason"),
};
constexpr json::RecordRule notice_rule =
    json::record<LauncherNotice>("a launcher notice", notice_fields);

// The journal.

constexpr json::FieldRule swap_file_fields[] = {
    json::field<&SwapFile::path>("path"),         json::field<&SwapFile::had_old>("had_old"),
    json::field<&SwapFile::has_new>("has_new"),   json::field<&SwapFile::executable>("executable"),
    json::field<&SwapFile::incoming>("incoming"), json::field<&SwapFile::aside>("aside"),
    json::field<&SwapFile::discard>("discard"),
};
constexpr json::RecordRule swap_file_rule = json::record<SwapFile>("a swap file", swap_file_fields);

std::string_view state_name(SwapState state) {
  switch (state) {
    case SwapState::swapping:
      return "swapping";
    case SwapState::swapped:
      return "swapped";
    case SwapState::committed:
      return "committed";
    case SwapState::restored:
      return "restored";
  }
  return "swapping";
}

Status set_state(SwapJournal& journal, std::string_view name) {
  for (SwapState state :
       {SwapState::swapping, SwapState::swapped, SwapState::committed, SwapState::restored}) {
    if (name == state_name(state)) {
      journal.state = state;
      return {};
    }
  }
  return fail("unknown swap state `" + std::string(name) + "`");
}
Status set_folder(SwapJournal& journal, std::string_view text) {
  return path_into(journal.folder, text);
}
Status set_entry(SwapJournal& journal, std::string_view text) {
  return path_into(journal.entry, text);
}
Status set_previous_executable(SwapJournal& journal, std::string_view text) {
  return path_into(journal.previous_executable, text);
}

constexpr json::FieldRule journal_fields[] = {
    json::field<&set_state>("state"),
    json::field<&set_folder>("folder"),
    json::field<&SwapJournal::version>("version"),
    json::field<&SwapJournal::previous_version>("previous_version"),
    json::field<&set_entry>("entry"),
    json::field<&set_previous_executable>("previous_executable"),
    json::field<&SwapJournal::files>("files", swap_file_rule),
};
constexpr json::RecordRule journal_rule =
    json::record<SwapJournal>("a swap journal", journal_fields);

// The versions rolled back.

struct Versions {
  std::vector<std::string> versions;
};

constexpr json::FieldRule versions_fields[] = {json::field<&Versions::versions>("versions")};
constexpr json::RecordRule versions_rule =
    json::record<Versions>("a list of versions", versions_fields);

}  // namespace

std::string format_hand_off(const HandOffRecord& record) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  put_path(w, "executable", record.executable);
  put(w, "version", record.version);
  w.Key("handed_off_at_ms");
  w.Int64(record.handed_off_at_ms);
  if (record.process_id != 0) {
    w.Key("process_id");
    w.Uint64(record.process_id);
  }
  w.EndObject();
  return finish(buffer);
}

Result<HandOffRecord> parse_hand_off(std::string_view text) {
  HandOffRecord record;
  VENDREL_TRY(json::read(text, hand_off_rule, record));
  return record;
}

std::string format_notice(const LauncherNotice& notice) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  put(w, "kind", notice.kind == LauncherNotice::Kind::updated ? "updated" : "restored");
  put(w, "version", notice.version);
  put(w, "reason", notice.reason);
  w.EndObject();
  return finish(buffer);
}

Result<LauncherNotice> parse_notice(std::string_view text) {
  LauncherNotice notice;
  VENDREL_TRY(json::read(text, notice_rule, notice));
  return notice;
}

std::string format_journal(const SwapJournal& journal) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  put(w, "state", state_name(journal.state));
  put_path(w, "folder", journal.folder);
  put(w, "version", journal.version);
  put(w, "previous_version", journal.previous_version);
  put_path(w, "entry", journal.entry);
  put_path(w, "previous_executable", journal.previous_executable);
  w.Key("files");
  w.StartArray();
  for (const SwapFile& file : journal.files) {
    w.StartObject();
    put(w, "path", file.path);
    put_flag(w, "had_old", file.had_old);
    put_flag(w, "has_new", file.has_new);
    put_flag(w, "executable", file.executable);
    put(w, "incoming", file.incoming);
    put(w, "aside", file.aside);
    put(w, "discard", file.discard);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return finish(buffer);
}

Result<SwapJournal> parse_journal(std::string_view text) {
  SwapJournal journal;
  VENDREL_TRY(json::read(text, journal_rule, journal));
  return journal;
}

std::string format_versions(const std::vector<std::string>& versions) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("versions");
  w.StartArray();
  for (const std::string& version : versions)
    w.String(version.data(), static_cast<rapidjson::SizeType>(version.size()));
  w.EndArray();
  w.EndObject();
  return finish(buffer);
}

Result<std::vector<std::string>> parse_versions(std::string_view text) {
  Versions read;
  VENDREL_TRY(json::read(text, versions_rule, read));
  return std::move(read.versions);
}

Result<std::string> read_record(const std::filesystem::path& path) {
  return read_capped(path, max_record_bytes);
}

bool started_marker_names(const std::filesystem::path& marker, std::string_view version) {
  auto text = read_record(marker);
  return text && text->size() > version.size() && text->starts_with(version) &&
         (*text)[version.size()] == '\n';
}

}  // namespace vendrel
