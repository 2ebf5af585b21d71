/*
 * Turns a release document, the envelope around a signed document, and a status record into JSON
 * text, each built in its own buffer and returned as a string. A document is written top down,
 * from platforms through packages and items to chunks, and every helper appends to the one writer
 * it is handed, so the order of calls is the order of the bytes. The chosen form is passed down
 * unchanged and makes a difference only at items and chunks.
 */
#include "publisher/json_output.h"

#include "json/rapidjson.h"
#include "publisher/publish.h"

namespace vendrel {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The length is passed along because a string_view need not end in a zero byte.
void key(JsonWriter& writer, std::string_view name) { writer.Key(name.data(), name.size()); }

void text(JsonWriter& writer, std::string_view value) { writer.String(value.data(), value.size()); }

// Both forms take the same path and differ only in brackets and keys. A chunk with hash h, size
// 65536, wire w and bytes 30000 becomes {"hash":"h","size":65536,"wire":"w","bytes":30000} as an
// object and ["h",65536,"w",30000] in the compact form.
void write_chunk(JsonWriter& writer, const Chunk& chunk, RecordForm form) {
  const bool object = form == RecordForm::object;
  object ? writer.StartObject() : writer.StartArray();
  if (object) key(writer, "hash");
  text(writer, chunk.hash);
  if (object) key(writer, "size");
  writer.Uint64(chunk.size);
  if (object) key(writer, "wire");
  text(writer, chunk.wire);
  if (object) key(writer, "bytes");
  writer.Uint64(chunk.bytes);
  object ? writer.EndObject() : writer.EndArray();
}

// In the compact form a value's position is its only name, so moving or inserting a field here
// changes what a reader takes it for. An item has its size before its hash, a chunk its hash
// before its size.
void write_item(JsonWriter& writer, const Item& item, RecordForm form) {
  const bool object = form == RecordForm::object;
  object ? writer.StartObject() : writer.StartArray();
  if (object) key(writer, "path");
  text(writer, item.path);
  if (object) key(writer, "size");
  writer.Uint64(item.size);
  if (object) key(writer, "hash");
  text(writer, item.hash);
  if (object) key(writer, "executable");
  writer.Bool(item.executable);
  if (object) key(writer, "chunks");
  // The list of chunks is an array in both forms, and an item without chunks gets an empty one.
  writer.StartArray();
  for (const Chunk& chunk : item.chunks) write_chunk(writer, chunk, form);
  writer.EndArray();
  object ? writer.EndObject() : writer.EndArray();
}

void write_package(JsonWriter& writer, const Package& package, RecordForm form) {
  writer.StartObject();
  key(writer, "version");
  text(writer, package.version);
  key(writer, "entry");
  text(writer, package.entry);
  key(writer, "files");
  writer.StartArray();
  for (const Item& item : package.files) write_item(writer, item, form);
  writer.EndArray();
  writer.EndObject();
}

}  // namespace

std::string document_json(const Document& document) {
  return document_json(document, RecordForm::object);
}

std::string document_json(const Document& document, RecordForm form) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  key(writer, "schema");
  writer.Uint(document.schema);
  key(writer, "sequence");
  writer.Uint64(document.sequence);
  key(writer, "protocol");
  writer.Uint(document.protocol);
  key(writer, "platforms");
  writer.StartObject();
  for (const auto& [name, artifacts] : document.platforms) {
    key(writer, name);
    writer.StartObject();
    key(writer, "game");
    write_package(writer, artifacts.game, form);
    key(writer, "launcher");
    write_package(writer, artifacts.launcher, form);
    writer.EndObject();
  }
  writer.EndObject();
  key(writer, "notes");
  writer.StartObject();
  key(writer, "version");
  text(writer, document.notes.version);
  key(writer, "en");
  text(writer, document.notes.en);
  key(writer, "de");
  text(writer, document.notes.de);
  writer.EndObject();
  writer.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

// Both arguments arrive already encoded; nothing is signed or encoded here. Carrying the document
// as base64 text lets a reader decode exactly the bytes that were signed.
std::string envelope_json(std::string_view signed_base64, std::string_view signature_base64) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  key(writer, "signed");
  text(writer, signed_base64);
  key(writer, "signature");
  text(writer, signature_base64);
  writer.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

std::string status_json(const ServiceStatus& status) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  key(writer, "players");
  writer.Uint(status.players);
  key(writer, "groups");
  writer.Uint(status.groups);
  key(writer, "maintenance");
  writer.Bool(status.maintenance);
  key(writer, "protocol");
  writer.Uint(status.protocol);
  writer.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace vendrel
