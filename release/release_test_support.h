// Building release documents and signed envelopes for the tests and the benchmark of this
// folder. Keys come fresh from testing/signing_keys.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "release/ed25519.h"
#include "release/records.h"
#include "release/verify.h"
#include "testing/signing_keys.h"

namespace vendrel::testing {

enum class JsonForm : unsigned char { object, array };

std::string json_string(std::string_view text);
std::string chunk_json(const Chunk& chunk, JsonForm form = JsonForm::object);
std::string item_json(const Item& item, JsonForm form = JsonForm::object);
std::string package_json(const Package& package, JsonForm form = JsonForm::object);
std::string notes_json(const Notes& notes, JsonForm form = JsonForm::object);
std::string document_json(const Document& document, JsonForm form = JsonForm::object);

// {"signed": Base64(document), "signature": Base64(Ed25519 of the document)}.
std::string envelope_json(std::string_view document_bytes, const TestSigningKeys& key);

// A file of `size` bytes cut into chunks of at most 2 MiB; digests are made up but well-formed.
Item file_item(std::string path, std::uint64_t size, bool executable = false);
// A chunk that passes every chunk rule.
Chunk sample_chunk(std::uint64_t size);

// The smallest packages and document the rules accept for `trust`'s platform.
Package game_package(const ReleaseTrust& trust);
Package launcher_package(const ReleaseTrust& trust);
Document valid_document(const ReleaseTrust& trust, std::uint64_t sequence = 1);

// A trust for `key` and the Linux edition's names.
ReleaseTrust test_trust(const TestSigningKeys& key);

}  // namespace vendrel::testing
