#include "release/records_json.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "json/strict_reader.h"
#include "json/writer.h"

// The records are read straight from RapidJSON's events, without a document tree in between:
// a release document of 50,000 files is read in about the time RapidJSON alone takes to build
// its tree. Each table below is the whole schema of its record, for reading and for writing;
// every record may also come as an array of its values in table order.

namespace vendrel {

// Every member of these has an initializer or a constructor (records.h), and a document holds
// them by the ten thousand.
template <>
inline constexpr bool json::initialized_by_default<Item> = true;
template <>
inline constexpr bool json::initialized_by_default<Chunk> = true;

namespace {

using json::field;
using json::Form;

constexpr json::FieldRule chunk_fields[] = {
    field<&Chunk::hash>("hash"),
    field<&Chunk::size>("size"),
    field<&Chunk::wire>("wire"),
    field<&Chunk::bytes>("bytes"),
};
constexpr json::RecordRule chunk_rule = json::record<Chunk>("a Chunk", chunk_fields, Form::compact);

constexpr json::FieldRule item_fields[] = {
    field<&Item::path>("path"),
    field<&Item::size>("size"),
    field<&Item::hash>("hash"),
    field<&Item::executable>("executable"),
    field<&Item::chunks>("chunks", chunk_rule),
};
constexpr json::RecordRule item_rule = json::record<Item>("an Item", item_fields, Form::compact);

constexpr json::FieldRule package_fields[] = {
    field<&Package::version>("version"),
    field<&Package::entry>("entry"),
    // An item takes at least 80 bytes (its hash alone 66), and a package holds at most 50,000.
    field<&Package::files>("files", item_rule).expecting(80, 50000),
};
constexpr json::RecordRule package_rule =
    json::record<Package>("a Package", package_fields, Form::compact);

constexpr json::FieldRule artifacts_fields[] = {
    field<&Artifacts::game>("game", package_rule),
    field<&Artifacts::launcher>("launcher", package_rule),
};
constexpr json::RecordRule artifacts_rule =
    json::record<Artifacts>("an Artifacts record", artifacts_fields, Form::compact);

constexpr json::FieldRule notes_fields[] = {
    field<&Notes::version>("version"),
    field<&Notes::en>("en"),
    field<&Notes::de>("de"),
};
constexpr json::RecordRule notes_rule =
    json::record<Notes>("a Notes record", notes_fields, Form::compact);

constexpr json::FieldRule document_fields[] = {
    field<&Document::schema>("schema"),
    field<&Document::sequence>("sequence"),
    field<&Document::protocol>("protocol"),
    field<&Document::platforms>("platforms", artifacts_rule),
    field<&Document::notes>("notes", notes_rule),
};
constexpr json::RecordRule document_rule =
    json::record<Document>("a Document", document_fields, Form::compact);

constexpr json::FieldRule envelope_fields[] = {
    field<&EnvelopeView::signed_document>("signed"),
    field<&EnvelopeView::signature>("signature"),
};
constexpr json::RecordRule envelope_rule =
    json::record<EnvelopeView>("an Envelope", envelope_fields, Form::compact);

constexpr json::FieldRule status_fields[] = {
    field<&ServiceStatus::players>("players"),
    field<&ServiceStatus::groups>("groups"),
    field<&ServiceStatus::maintenance>("maintenance"),
    field<&ServiceStatus::protocol>("protocol"),
};
constexpr json::RecordRule status_rule =
    json::record<ServiceStatus>("a Status", status_fields, Form::compact);

template <class Record>
Result<Record> read_in_place(std::string& text, const json::RecordRule& rule) {
  Record record{};
  VENDREL_TRY(json::read_in_place(text, rule, record));
  return record;
}

template <class Record>
Result<Record> read_copy(std::string_view text, const json::RecordRule& rule) {
  Record record{};
  VENDREL_TRY(json::read(text, rule, record));
  return record;
}

}  // namespace

Result<EnvelopeView> read_envelope_in_place(std::string& text) {
  return read_in_place<EnvelopeView>(text, envelope_rule);
}

Result<EnvelopeView> read_envelope_keeping_text(std::string& text, std::string& spare) {
  if (text.find('\\') != std::string::npos) {
    spare.reserve(text.size() + json::scan_room);
    spare.assign(text);
    return read_envelope_in_place(spare);
  }
  VENDREL_TRY_ASSIGN(view, read_envelope_in_place(text));
  // Reading in place ends each string with a NUL where its closing quote stood; in a text
  // without escapes, which moves no string, nothing else changes. A text that held a NUL of its
  // own is refused, so every NUL now is such a quote. The two long strings hold none and are
  // passed over.
  std::array<std::string_view, 2> strings{view.signed_document, view.signature};
  std::sort(strings.begin(), strings.end(),
            [](std::string_view a, std::string_view b) { return a.data() < b.data(); });
  // The views point into `text`, which this function may write.
  char* at = text.data();
  const auto put_back = [&](char* until) {
    while (at < until) {
      char* nul = static_cast<char*>(std::memchr(at, '\0', static_cast<std::size_t>(until - at)));
      if (!nul) break;
      *nul = '"';
      at = nul + 1;
    }
    at = until;
  };
  for (std::string_view string : strings) {
    put_back(const_cast<char*>(string.data()));
    at += string.size();
  }
  put_back(text.data() + text.size());
  return view;
}

Result<Document> read_document_in_place(std::string& text) {
  return read_in_place<Document>(text, document_rule);
}

Result<Envelope> read_envelope(std::string_view json) {
  std::string text;
  text.reserve(json.size() + json::scan_room);
  text.assign(json);
  VENDREL_TRY_ASSIGN(view, read_envelope_in_place(text));
  return Envelope{std::string(view.signed_document), std::string(view.signature)};
}

Result<Document> read_document(std::string_view json) {
  return read_copy<Document>(json, document_rule);
}

Result<ServiceStatus> read_status(std::string_view json) {
  return read_copy<ServiceStatus>(json, status_rule);
}

std::string write_document(const Document& document, json::Form form) {
  return json::write<document_rule>(document, form);
}

std::string write_envelope(std::string_view signed_base64, std::string_view signature_base64) {
  return json::write<envelope_rule>(EnvelopeView{signed_base64, signature_base64});
}

std::string write_status(const ServiceStatus& status) { return json::write<status_rule>(status); }

}  // namespace vendrel
