#include "release/records_json.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "release/strict_json.h"
#include "release/utf8.h"

namespace vendrel {

namespace {

using json::Value;

std::string quoted(std::string_view key) { return "`" + std::string(key) + "`"; }

std::unexpected<Error> invalid_type(std::string_view key, std::string_view expected) {
  return fail("invalid type for field " + quoted(key) + ": expected " + std::string(expected));
}

std::unexpected<Error> invalid_value(std::string_view key, std::string_view why) {
  return fail("invalid value for field " + quoted(key) + ": " + std::string(why));
}

// The values of a record's keys, in key order, from either of its two JSON forms.
template <std::size_t N>
using Fields = std::array<const Value*, N>;

template <std::size_t N>
Result<Fields<N>> record_fields(const Value& value, const std::array<std::string_view, N>& keys,
                                std::string_view record) {
  Fields<N> fields{};
  if (value.IsObject()) {
    for (const auto& member : value.GetObject()) {
      std::string_view name(member.name.GetString(), member.name.GetStringLength());
      for (std::size_t i = 0; i < N; ++i) {
        if (name != keys[i]) continue;
        if (fields[i]) return fail("duplicate field " + quoted(keys[i]));
        fields[i] = &member.value;
        break;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!fields[i]) return fail("missing field " + quoted(keys[i]));
    }
    return fields;
  }
  if (value.IsArray()) {
    std::size_t size = value.Size();
    if (size > N) {
      return fail("invalid length " + std::to_string(size) + ", expected " + std::string(record) +
                  " with " + std::to_string(N) + " values");
    }
    for (std::size_t i = 0; i < size; ++i) fields[i] = &value[i];
    if (size < N) return fail("missing field " + quoted(keys[size]));
    return fields;
  }
  return fail("invalid type: expected " + std::string(record) + " as an object or an array");
}

// Integers as RapidJSON classifies them; anything written with a fraction or an exponent is
// a double and refused, and so are integers past the 64-bit range (also doubles to it).
Result<std::uint64_t> unsigned_value(const Value& value, std::string_view key,
                                     std::uint64_t max, std::string_view type) {
  if (value.IsUint64()) {
    std::uint64_t v = value.GetUint64();
    if (v > max) return invalid_value(key, std::to_string(v) + " is out of range for " + std::string(type));
    return v;
  }
  if (value.IsInt64()) return invalid_value(key, std::to_string(value.GetInt64()) + " is negative");
  if (value.IsDouble()) {
    double d = value.GetDouble();
    if (d < 0) return invalid_value(key, "negative number");
    if (std::floor(d) == d && d >= 18446744073709551616.0) {
      return invalid_value(key, "number out of range for " + std::string(type));
    }
    return invalid_type(key, std::string(type) + ", found a floating-point number");
  }
  return invalid_type(key, type);
}

Result<std::uint32_t> read_u32(const Value& value, std::string_view key) {
  VENDREL_TRY_ASSIGN(v, unsigned_value(value, key, std::numeric_limits<std::uint32_t>::max(),
                                       "an unsigned 32-bit integer"));
  return static_cast<std::uint32_t>(v);
}

Result<std::uint64_t> read_u64(const Value& value, std::string_view key) {
  return unsigned_value(value, key, std::numeric_limits<std::uint64_t>::max(),
                        "an unsigned 64-bit integer");
}

Result<bool> read_bool(const Value& value, std::string_view key) {
  if (!value.IsBool()) return invalid_type(key, "a boolean");
  return value.GetBool();
}

Result<std::string_view> read_string_view(const Value& value, std::string_view key) {
  if (!value.IsString()) return invalid_type(key, "a string");
  std::string_view text(value.GetString(), value.GetStringLength());
  // The input was checked as a whole; this catches what an escape made of it, such as a lone
  // surrogate "\udc00".
  if (!is_ascii(text) && find_invalid_utf8(text) != utf8_valid) {
    return invalid_value(key, "not well-formed UTF-8");
  }
  return text;
}

Result<std::string> read_string(const Value& value, std::string_view key) {
  VENDREL_TRY_ASSIGN(text, read_string_view(value, key));
  return std::string(text);
}

template <class Record, class ReadOne>
Result<std::vector<Record>> read_array(const Value& value, std::string_view key, ReadOne read_one) {
  if (!value.IsArray()) return invalid_type(key, "an array");
  std::vector<Record> out;
  out.reserve(value.Size());
  for (const Value& element : value.GetArray()) {
    VENDREL_TRY_ASSIGN(record, read_one(element));
    out.push_back(std::move(record));
  }
  return out;
}

constexpr std::array<std::string_view, 4> chunk_keys = {"hash", "size", "wire", "bytes"};

Result<Chunk> read_chunk(const Value& value) {
  VENDREL_TRY_ASSIGN(f, record_fields(value, chunk_keys, "a Chunk"));
  Chunk chunk;
  VENDREL_TRY_ASSIGN(hash, read_string(*f[0], chunk_keys[0]));
  VENDREL_TRY_ASSIGN(size, read_u64(*f[1], chunk_keys[1]));
  VENDREL_TRY_ASSIGN(wire, read_string(*f[2], chunk_keys[2]));
  VENDREL_TRY_ASSIGN(bytes, read_u64(*f[3], chunk_keys[3]));
  chunk.hash = std::move(hash);
  chunk.size = size;
  chunk.wire = std::move(wire);
  chunk.bytes = bytes;
  return chunk;
}

constexpr std::array<std::string_view, 5> item_keys = {"path", "size", "hash", "executable",
                                                       "chunks"};

Result<Item> read_item(const Value& value) {
  VENDREL_TRY_ASSIGN(f, record_fields(value, item_keys, "an Item"));
  Item item;
  VENDREL_TRY_ASSIGN(path, read_string(*f[0], item_keys[0]));
  VENDREL_TRY_ASSIGN(size, read_u64(*f[1], item_keys[1]));
  VENDREL_TRY_ASSIGN(hash, read_string(*f[2], item_keys[2]));
  VENDREL_TRY_ASSIGN(executable, read_bool(*f[3], item_keys[3]));
  VENDREL_TRY_ASSIGN(chunks, read_array<Chunk>(*f[4], item_keys[4], read_chunk));
  item.path = std::move(path);
  item.size = size;
  item.hash = std::move(hash);
  item.executable = executable;
  item.chunks = std::move(chunks);
  return item;
}

constexpr std::array<std::string_view, 3> package_keys = {"version", "entry", "files"};

Result<Package> read_package(const Value& value) {
  VENDREL_TRY_ASSIGN(f, record_fields(value, package_keys, "a Package"));
  Package package;
  VENDREL_TRY_ASSIGN(version, read_string(*f[0], package_keys[0]));
  VENDREL_TRY_ASSIGN(entry, read_string(*f[1], package_keys[1]));
  VENDREL_TRY_ASSIGN(files, read_array<Item>(*f[2], package_keys[2], read_item));
  package.version = std::move(version);
  package.entry = std::move(entry);
  package.files = std::move(files);
  return package;
}

constexpr std::array<std::string_view, 2> artifacts_keys = {"game", "launcher"};

Result<Artifacts> read_artifacts(const Value& value) {
  VENDREL_TRY_ASSIGN(f, record_fields(value, artifacts_keys, "an Artifacts record"));
  VENDREL_TRY_ASSIGN(game, read_package(*f[0]));
  VENDREL_TRY_ASSIGN(launcher, read_package(*f[1]));
  return Artifacts{std::move(game), std::move(launcher)};
}

constexpr std::array<std::string_view, 3> notes_keys = {"version", "en", "de"};

Result<Notes> read_notes(const Value& value) {
  VENDREL_TRY_ASSIGN(f, record_fields(value, notes_keys, "a Notes record"));
  VENDREL_TRY_ASSIGN(version, read_string(*f[0], notes_keys[0]));
  VENDREL_TRY_ASSIGN(en, read_string(*f[1], notes_keys[1]));
  VENDREL_TRY_ASSIGN(de, read_string(*f[2], notes_keys[2]));
  return Notes{std::move(version), std::move(en), std::move(de)};
}

// Platform names are map keys: any number of them, each once. A name given twice is refused
// rather than letting the last one win, so no two readers of one signed document can disagree
// on which packages it names.
Result<std::map<std::string, Artifacts>> read_platforms(const Value& value) {
  if (!value.IsObject()) return invalid_type("platforms", "an object");
  std::map<std::string, Artifacts> platforms;
  for (const auto& member : value.GetObject()) {
    VENDREL_TRY_ASSIGN(name, read_string(member.name, "platforms"));
    VENDREL_TRY_ASSIGN(artifacts, read_artifacts(member.value));
    auto [at, inserted] = platforms.try_emplace(std::move(name), std::move(artifacts));
    if (!inserted) return fail("duplicate field " + quoted(at->first));
  }
  return platforms;
}

constexpr std::array<std::string_view, 5> document_keys = {"schema", "sequence", "protocol",
                                                           "platforms", "notes"};

Result<Document> document_from(const Value& root) {
  VENDREL_TRY_ASSIGN(f, record_fields(root, document_keys, "a Document"));
  Document document;
  VENDREL_TRY_ASSIGN(schema, read_u32(*f[0], document_keys[0]));
  VENDREL_TRY_ASSIGN(sequence, read_u64(*f[1], document_keys[1]));
  VENDREL_TRY_ASSIGN(protocol, read_u32(*f[2], document_keys[2]));
  VENDREL_TRY_ASSIGN(platforms, read_platforms(*f[3]));
  VENDREL_TRY_ASSIGN(notes, read_notes(*f[4]));
  document.schema = schema;
  document.sequence = sequence;
  document.protocol = protocol;
  document.platforms = std::move(platforms);
  document.notes = std::move(notes);
  return document;
}

constexpr std::array<std::string_view, 2> envelope_keys = {"signed", "signature"};

Result<EnvelopeView> envelope_from(const Value& root) {
  VENDREL_TRY_ASSIGN(f, record_fields(root, envelope_keys, "an Envelope"));
  VENDREL_TRY_ASSIGN(signed_document, read_string_view(*f[0], envelope_keys[0]));
  VENDREL_TRY_ASSIGN(signature, read_string_view(*f[1], envelope_keys[1]));
  return EnvelopeView{signed_document, signature};
}

constexpr std::array<std::string_view, 4> status_keys = {"players", "groups", "maintenance",
                                                         "protocol"};

Result<ServiceStatus> status_from(const Value& root) {
  VENDREL_TRY_ASSIGN(f, record_fields(root, status_keys, "a Status"));
  VENDREL_TRY_ASSIGN(players, read_u32(*f[0], status_keys[0]));
  VENDREL_TRY_ASSIGN(groups, read_u32(*f[1], status_keys[1]));
  VENDREL_TRY_ASSIGN(maintenance, read_bool(*f[2], status_keys[2]));
  VENDREL_TRY_ASSIGN(protocol, read_u32(*f[3], status_keys[3]));
  return ServiceStatus{players, groups, maintenance, protocol};
}

template <class Convert>
auto read_in_place(std::string& text, Convert convert) -> decltype(convert(std::declval<const Value&>())) {
  json::Document dom;
  VENDREL_TRY(json::parse_in_place(dom, text.data(), text.size()));
  return convert(static_cast<const Value&>(dom));
}

}  // namespace

Result<EnvelopeView> read_envelope_in_place(std::string& text) {
  return read_in_place(text, envelope_from);
}

Result<Document> read_document_in_place(std::string& text) {
  return read_in_place(text, document_from);
}

Result<Envelope> read_envelope(std::string_view json) {
  std::string text(json);
  VENDREL_TRY_ASSIGN(view, read_envelope_in_place(text));
  return Envelope{std::string(view.signed_document), std::string(view.signature)};
}

Result<Document> read_document(std::string_view json) {
  std::string text(json);
  return read_document_in_place(text);
}

Result<ServiceStatus> read_status(std::string_view json) {
  std::string text(json);
  return read_in_place(text, status_from);
}

}  // namespace vendrel
