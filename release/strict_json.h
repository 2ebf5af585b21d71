// RapidJSON's event reader as the release readers use it: in place, without recursion (a
// hostile document nested a million levels deep must not exhaust the stack), UTF-8 checked,
// nothing but white space after the value. Internal to this folder.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

// The build asks for 64-bit sizes; each user of RapidJSON names the type.
#ifdef RAPIDJSON_NO_SIZETYPEDEFINE
namespace rapidjson {
using SizeType = std::size_t;
}
#endif
#include <rapidjson/reader.h>

#include "base/error.h"
#include "base/utf8.h"

namespace vendrel::json {

// RapidJSON's own message and the offset, as in "Invalid value. (offset 12)".
std::unexpected<Error> reader_failure(rapidjson::ParseErrorCode code, std::size_t offset);

// RapidJSON's vector scanning reads whole aligned 16-byte blocks, up to 15 bytes past the end
// of the text; buffers read in place keep that much room so no byte read lies outside them.
inline constexpr std::size_t scan_room = 16;

// Makes sure `text` has scan_room bytes of capacity beyond its content.
inline void reserve_scan_room(std::string& text) {
  if (text.capacity() < text.size() + scan_room) text.reserve(text.size() + scan_room);
}

// Feeds text[0, length) to `handler` (a RapidJSON SAX handler with an `error` member of type
// std::optional<Error>, set when it stops the reading), parsing in place: text[length] must be
// '\0' with scan_room bytes allocated past it, and the strings handed to the handler point
// into `text`.
template <class Handler>
[[nodiscard]] Status read_in_place(char* text, std::size_t length, Handler& handler) {
  // RapidJSON's own encoding check turns off its vector string scanning and runs several
  // times slower than a check of the whole text, so it runs only to word the failure of a
  // text that is not UTF-8.
  constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag;
  std::size_t invalid = find_invalid_utf8(std::string_view(text, length));
  // RapidJSON stops at the first NUL byte; one before the end is content after the value.
  // Looked for first, because reading in place writes string terminators into the text.
  const void* nul = std::memchr(text, '\0', length);
  rapidjson::GenericInsituStringStream<rapidjson::UTF8<>> stream(text);
  rapidjson::Reader reader;
  rapidjson::ParseResult result =
      invalid == utf8_valid
          ? reader.Parse<flags>(stream, handler)
          : reader.Parse<flags | rapidjson::kParseValidateEncodingFlag>(stream, handler);
  if (handler.error) return std::unexpected(std::move(*handler.error));
  if (result.IsError()) return reader_failure(result.Code(), result.Offset());
  if (nul) {
    return reader_failure(rapidjson::kParseErrorDocumentRootNotSingular,
                          static_cast<std::size_t>(static_cast<const char*>(nul) - text));
  }
  if (invalid != utf8_valid)
    return reader_failure(rapidjson::kParseErrorStringInvalidEncoding, invalid);
  return {};
}

}  // namespace vendrel::json
