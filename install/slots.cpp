#include "install/slots.h"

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
#include "platform/reparse.h"
#include "platform/write_atomic.h"

namespace vendrel {

namespace {

bool is_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void write_optional(rapidjson::Writer<rapidjson::StringBuffer>& writer,
                    const std::optional<std::string>& value) {
  if (value)
    writer.String(value->data(), static_cast<rapidjson::SizeType>(value->size()));
  else
    writer.Null();
}

// Reads one of the string keys; `seen` catches a key given twice.
Status take_string(const rapidjson::Value& value, const char* key, bool& seen,
                   std::optional<std::string>& out, bool nullable) {
  if (seen) return fail(std::string("duplicate field `") + key + "`");
  seen = true;
  if (value.IsNull() && nullable) {
    out.reset();
    return {};
  }
  if (!value.IsString())
    return fail(std::string("invalid type for field `") + key + "`: expected a string" +
                (nullable ? " or null" : ""));
  out.emplace(value.GetString(), value.GetStringLength());
  return {};
}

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

std::string format_slots(const Slots& slots) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("active");
  writer.String(slots.active.data(), static_cast<rapidjson::SizeType>(slots.active.size()));
  writer.Key("previous");
  write_optional(writer, slots.previous);
  writer.Key("rejected");
  write_optional(writer, slots.rejected);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

Result<Slots> parse_slots(std::string_view text) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError())
    return fail(std::string(rapidjson::GetParseError_En(document.GetParseError())) + " at offset " +
                std::to_string(document.GetErrorOffset()));
  if (!document.IsObject()) return fail("invalid type: expected an object");

  bool seen_active = false, seen_previous = false, seen_rejected = false;
  std::optional<std::string> active;
  Slots slots;
  for (const auto& member : document.GetObject()) {
    std::string_view key(member.name.GetString(), member.name.GetStringLength());
    if (key == "active") {
      VENDREL_TRY(take_string(member.value, "active", seen_active, active, false));
    } else if (key == "previous") {
      VENDREL_TRY(take_string(member.value, "previous", seen_previous, slots.previous, true));
    } else if (key == "rejected") {
      VENDREL_TRY(take_string(member.value, "rejected", seen_rejected, slots.rejected, true));
    }
  }
  if (!active) return fail("missing field `active`");
  slots.active = std::move(*active);
  return slots;
}

Result<Slots> load_slots(const std::filesystem::path& store) {
  VENDREL_TRY(refuse_reparse(store));
  VENDREL_TRY_ASSIGN(text, read_capped(store / slots_file_name, max_slots_bytes));
  return parse_slots(text);
}

Status save_slots(const Slots& slots, const std::filesystem::path& store) {
  return write_atomic(store / slots_file_name, format_slots(slots));
}

Result<std::filesystem::path> resolve_slot(const std::filesystem::path& store,
                                           std::string_view name) {
  if (!is_build_slot_name(name)) return fail("Invalid build slot");
  // The name is plain ASCII, so the narrow form is the same on every platform.
  std::filesystem::path folder = store / std::string(name);
  VENDREL_TRY(refuse_reparse(folder));
  return folder;
}

}  // namespace vendrel
