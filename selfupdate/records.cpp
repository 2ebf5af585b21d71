#include "selfupdate/records.h"

#include <cstddef>

// The build asks RapidJSON for 64-bit sizes and leaves the type to its users.
namespace rapidjson {
typedef std::size_t SizeType;
}

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/read_capped.h"

namespace vendrel {

namespace {

constexpr std::size_t max_record_bytes = 1 << 20;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void put(Writer& w, const char* key, std::string_view value) {
  w.Key(key);
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}
void put_path(Writer& w, const char* key, const std::filesystem::path& value) {
  const std::u8string utf8 = value.u8string();
  put(w, key, std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}
void put_flag(Writer& w, const char* key, bool value) {
  w.Key(key);
  w.Bool(value);
}

std::string finish(const rapidjson::StringBuffer& buffer) {
  return std::string(buffer.GetString(), buffer.GetSize());
}

Result<rapidjson::Document> parse(std::string_view text) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError())
    return fail(std::string(rapidjson::GetParseError_En(document.GetParseError())) + " at offset " +
                std::to_string(document.GetErrorOffset()));
  if (!document.IsObject()) return fail("invalid type: expected an object");
  return document;
}

// Typed reads of one required key of an object.
class Fields {
 public:
  explicit Fields(const rapidjson::Value& object) : object_(object) {}

  Result<std::string> text(const char* key) const {
    VENDREL_TRY_ASSIGN(value, find(key));
    if (!value->IsString())
      return fail(std::string("invalid type for field `") + key + "`: expected a string");
    return std::string(value->GetString(), value->GetStringLength());
  }
  Result<std::filesystem::path> path(const char* key) const {
    VENDREL_TRY_ASSIGN(utf8, text(key));
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  }
  Result<bool> flag(const char* key) const {
    VENDREL_TRY_ASSIGN(value, find(key));
    if (!value->IsBool())
      return fail(std::string("invalid type for field `") + key + "`: expected a boolean");
    return value->GetBool();
  }
  Result<std::int64_t> integer(const char* key) const {
    VENDREL_TRY_ASSIGN(value, find(key));
    if (!value->IsInt64())
      return fail(std::string("invalid type for field `") + key + "`: expected an integer");
    return value->GetInt64();
  }
  Result<const rapidjson::Value*> array(const char* key) const {
    VENDREL_TRY_ASSIGN(value, find(key));
    if (!value->IsArray())
      return fail(std::string("invalid type for field `") + key + "`: expected an array");
    return value;
  }

 private:
  Result<const rapidjson::Value*> find(const char* key) const {
    auto member = object_.FindMember(key);
    if (member == object_.MemberEnd()) return fail(std::string("missing field `") + key + "`");
    return &member->value;
  }
  const rapidjson::Value& object_;
};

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

}  // namespace

std::string format_hand_off(const HandOffRecord& record) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  put_path(w, "executable", record.executable);
  put(w, "version", record.version);
  w.Key("handed_off_at_ms");
  w.Int64(record.handed_off_at_ms);
  w.EndObject();
  return finish(buffer);
}

Result<HandOffRecord> parse_hand_off(std::string_view text) {
  VENDREL_TRY_ASSIGN(document, parse(text));
  Fields fields(document);
  HandOffRecord record;
  VENDREL_TRY_ASSIGN(executable, fields.path("executable"));
  VENDREL_TRY_ASSIGN(version, fields.text("version"));
  VENDREL_TRY_ASSIGN(at, fields.integer("handed_off_at_ms"));
  record.executable = std::move(executable);
  record.version = std::move(version);
  record.handed_off_at_ms = at;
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
  VENDREL_TRY_ASSIGN(document, parse(text));
  Fields fields(document);
  VENDREL_TRY_ASSIGN(kind, fields.text("kind"));
  LauncherNotice notice;
  if (kind == "updated")
    notice.kind = LauncherNotice::Kind::updated;
  else if (kind == "restored")
    notice.kind = LauncherNotice::Kind::restored;
  else
    return fail("unknown notice kind `" + kind + "`");
  VENDREL_TRY_ASSIGN(version, fields.text("version"));
  VENDREL_TRY_ASSIGN(reason, fields.text("reason"));
  notice.version = std::move(version);
  notice.reason = std::move(reason);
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
  VENDREL_TRY_ASSIGN(document, parse(text));
  Fields fields(document);
  SwapJournal journal;
  VENDREL_TRY_ASSIGN(state, fields.text("state"));
  if (state == "swapping")
    journal.state = SwapState::swapping;
  else if (state == "swapped")
    journal.state = SwapState::swapped;
  else if (state == "committed")
    journal.state = SwapState::committed;
  else if (state == "restored")
    journal.state = SwapState::restored;
  else
    return fail("unknown swap state `" + state + "`");
  VENDREL_TRY_ASSIGN(folder, fields.path("folder"));
  VENDREL_TRY_ASSIGN(version, fields.text("version"));
  VENDREL_TRY_ASSIGN(previous_version, fields.text("previous_version"));
  VENDREL_TRY_ASSIGN(entry, fields.path("entry"));
  VENDREL_TRY_ASSIGN(previous_executable, fields.path("previous_executable"));
  journal.folder = std::move(folder);
  journal.version = std::move(version);
  journal.previous_version = std::move(previous_version);
  journal.entry = std::move(entry);
  journal.previous_executable = std::move(previous_executable);
  VENDREL_TRY_ASSIGN(files, fields.array("files"));
  for (const auto& item : files->GetArray()) {
    if (!item.IsObject()) return fail("invalid type for a swap file: expected an object");
    Fields f(item);
    SwapFile file;
    VENDREL_TRY_ASSIGN(path, f.text("path"));
    VENDREL_TRY_ASSIGN(had_old, f.flag("had_old"));
    VENDREL_TRY_ASSIGN(has_new, f.flag("has_new"));
    VENDREL_TRY_ASSIGN(executable, f.flag("executable"));
    VENDREL_TRY_ASSIGN(incoming, f.text("incoming"));
    VENDREL_TRY_ASSIGN(aside, f.text("aside"));
    VENDREL_TRY_ASSIGN(discard, f.text("discard"));
    file.path = std::move(path);
    file.had_old = had_old;
    file.has_new = has_new;
    file.executable = executable;
    file.incoming = std::move(incoming);
    file.aside = std::move(aside);
    file.discard = std::move(discard);
    journal.files.push_back(std::move(file));
  }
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
  VENDREL_TRY_ASSIGN(document, parse(text));
  VENDREL_TRY_ASSIGN(list, Fields(document).array("versions"));
  std::vector<std::string> versions;
  for (const auto& item : list->GetArray()) {
    if (!item.IsString()) return fail("invalid type for a version: expected a string");
    versions.emplace_back(item.GetString(), item.GetStringLength());
  }
  return versions;
}

Result<std::string> read_record(const std::filesystem::path& path) {
  return read_capped(path, max_record_bytes);
}

}  // namespace vendrel
