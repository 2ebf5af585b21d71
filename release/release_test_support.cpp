#include "release/release_test_support.h"

#include <cstdio>

#include "release/base64.h"
#include "release/hex.h"
#include "release/sha256.h"

namespace vendrel::testing {

namespace {

std::string field(std::string_view key, const std::string& value, JsonForm form) {
  if (form == JsonForm::array) return value;
  return json_string(key) + ":" + value;
}

std::string record(std::initializer_list<std::pair<std::string_view, std::string>> fields,
                   JsonForm form) {
  std::string out(1, form == JsonForm::object ? '{' : '[');
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ',';
    first = false;
    out += field(key, value, form);
  }
  out += form == JsonForm::object ? '}' : ']';
  return out;
}

template <class T, class F>
std::string list(const std::vector<T>& values, F each) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += each(values[i]);
  }
  return out + "]";
}

std::string boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string chunk_json(const Chunk& chunk, JsonForm form) {
  return record({{"hash", json_string(chunk.hash)},
                 {"size", std::to_string(chunk.size)},
                 {"wire", json_string(chunk.wire)},
                 {"bytes", std::to_string(chunk.bytes)}},
                form);
}

std::string item_json(const Item& item, JsonForm form) {
  return record(
      {{"path", json_string(item.path)},
       {"size", std::to_string(item.size)},
       {"hash", json_string(item.hash)},
       {"executable", boolean(item.executable)},
       {"chunks", list(item.chunks, [form](const Chunk& c) { return chunk_json(c, form); })}},
      form);
}

std::string package_json(const Package& package, JsonForm form) {
  return record(
      {{"version", json_string(package.version)},
       {"entry", json_string(package.entry)},
       {"files", list(package.files, [form](const Item& i) { return item_json(i, form); })}},
      form);
}

std::string notes_json(const Notes& notes, JsonForm form) {
  return record({{"version", json_string(notes.version)},
                 {"en", json_string(notes.en)},
                 {"de", json_string(notes.de)}},
                form);
}

std::string document_json(const Document& document, JsonForm form) {
  std::string platforms = "{";
  bool first = true;
  for (const auto& [name, artifacts] : document.platforms) {
    if (!first) platforms += ',';
    first = false;
    platforms += json_string(name) + ":" +
                 record({{"game", package_json(artifacts.game, form)},
                         {"launcher", package_json(artifacts.launcher, form)}},
                        form);
  }
  platforms += "}";
  return record({{"schema", std::to_string(document.schema)},
                 {"sequence", std::to_string(document.sequence)},
                 {"protocol", std::to_string(document.protocol)},
                 {"platforms", platforms},
                 {"notes", notes_json(document.notes, form)}},
                form);
}

std::string envelope_json(std::string_view document_bytes, const TestSigningKeys& key) {
  auto envelope = key.sign_envelope(document_bytes);
  if (!envelope) std::abort();  // a fresh key always signs
  return std::move(*envelope);
}

Chunk sample_chunk(std::uint64_t size) {
  std::string digest = sha256_hex(std::to_string(size));
  return Chunk{digest, size, sha256_hex(digest), size / 2 + 1};
}

Item file_item(std::string path, std::uint64_t size, bool executable) {
  Item item;
  item.hash = sha256_hex(path);
  item.path = std::move(path);
  item.size = size;
  item.executable = executable;
  constexpr std::uint64_t chunk_limit = 2097152;
  for (std::uint64_t left = size; left > 0;) {
    std::uint64_t part = left < chunk_limit ? left : chunk_limit;
    item.chunks.push_back(sample_chunk(part));
    left -= part;
  }
  return item;
}

Package game_package(const ReleaseTrust& trust) {
  return Package{"1.2.3",
                 trust.game_entry,
                 {file_item(trust.game_entry, 5000, true), file_item("data/levels.pak", 3000000)}};
}

Package launcher_package(const ReleaseTrust& trust) {
  return Package{"1.9.0",
                 trust.launcher_entry,
                 {file_item(trust.launcher_entry, 4000, true), file_item("NOTICE.txt", 100)}};
}

Document valid_document(const ReleaseTrust& trust, std::uint64_t sequence) {
  Document document;
  document.schema = 1;
  document.sequence = sequence;
  document.protocol = 7;
  document.platforms[trust.platform] = Artifacts{game_package(trust), launcher_package(trust)};
  document.notes = Notes{"1.2.3", "Longer drives.", "Weitere Abschläge."};
  return document;
}

ReleaseTrust test_trust(const TestSigningKeys& key) {
  return ReleaseTrust::for_platform(key.public_key_hex + "\n", "linux-x64");
}

}  // namespace vendrel::testing
