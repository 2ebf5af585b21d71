// Strict readers of the release records. Every listed key is required ("missing field `k`"),
// none may repeat ("duplicate field `k`"), values have exactly their types (unsigned 32-bit
// range, no negative numbers, no fractions or exponents), unknown keys are ignored, a record
// may also be a JSON array of its values in key order, and nothing but white space may follow
// the value. Malformed JSON fails with the JSON reader's own message and offset; text must be
// well-formed UTF-8. A name in the platforms map may appear only once ("duplicate field `n`").
// Nesting depth costs no stack, so hostile input cannot exhaust it.
//
// Callable from any thread; nothing is shared.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "json/strict_reader.h"
#include "release/records.h"

namespace vendrel {

[[nodiscard]] Result<Envelope> read_envelope(std::string_view json);
[[nodiscard]] Result<Document> read_document(std::string_view json);
[[nodiscard]] Result<ServiceStatus> read_status(std::string_view json);

// The envelope's two strings, pointing into the buffer they were read from.
struct EnvelopeView {
  std::string_view signed_document;
  std::string_view signature;
};

// The same readers for a buffer they may overwrite: parsed in place, without a copy. `text`
// is garbage afterwards, except that the views of an EnvelopeView point into it.
[[nodiscard]] Result<EnvelopeView> read_envelope_in_place(std::string& text);
[[nodiscard]] Result<Document> read_document_in_place(std::string& text);

// The envelope read from `text` itself, which is left as it came when the reading succeeds: no
// copy of up to 8 MiB. A text with an escape is read from a copy made in `spare` instead, which
// the views then point into.
[[nodiscard]] Result<EnvelopeView> read_envelope_keeping_text(std::string& text,
                                                              std::string& spare);

// The same records as the publisher writes them, from the same tables: compact JSON, keys in
// table order. In the compact form (Form::compact) the items and the chunks are arrays of their
// values, for a release whose object form would not fit; everything else is an object. The
// document's bytes are what its signature covers.
std::string write_document(const Document& document, json::Form form);
std::string write_envelope(std::string_view signed_base64, std::string_view signature_base64);
std::string write_status(const ServiceStatus& status);

}  // namespace vendrel
