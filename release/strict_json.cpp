#include "release/strict_json.h"

#include <rapidjson/error/en.h>

#include <cstring>
#include <string>

#include "release/utf8.h"

namespace vendrel::json {

namespace {

std::unexpected<Error> reader_failure(rapidjson::ParseErrorCode code, std::size_t offset) {
  return fail(std::string(rapidjson::GetParseError_En(code)) + " (offset " +
              std::to_string(offset) + ")");
}

}  // namespace

Status parse_in_place(Document& document, char* text, std::size_t length) {
  // Checking the encoding slows RapidJSON's string scanning several times over, and release
  // documents are ASCII but for their notes, so it runs only when a byte needs it.
  constexpr unsigned base_flags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag;
  bool ascii = is_ascii(std::string_view(text, length));
  // RapidJSON stops at the first NUL byte; one before the end is content after the value.
  // Looked for first, because parsing in place writes string terminators into the text.
  const void* nul = std::memchr(text, '\0', length);
  if (ascii) {
    document.ParseInsitu<base_flags>(text);
  } else {
    document.ParseInsitu<base_flags | rapidjson::kParseValidateEncodingFlag>(text);
  }
  if (document.HasParseError()) return reader_failure(document.GetParseError(), document.GetErrorOffset());
  if (nul) {
    return reader_failure(rapidjson::kParseErrorDocumentRootNotSingular,
                          static_cast<std::size_t>(static_cast<const char*>(nul) - text));
  }
  return {};
}

}  // namespace vendrel::json
