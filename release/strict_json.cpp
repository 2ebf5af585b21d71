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
  // RapidJSON's own encoding check turns off its vector string scanning and runs several
  // times slower than a check of the whole text, so it runs only to word the failure of a
  // text that is not UTF-8.
  constexpr unsigned base_flags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag;
  std::size_t invalid = find_invalid_utf8(std::string_view(text, length));
  bool well_formed = invalid == utf8_valid;
  // RapidJSON stops at the first NUL byte; one before the end is content after the value.
  // Looked for first, because parsing in place writes string terminators into the text.
  const void* nul = std::memchr(text, '\0', length);
  if (well_formed) {
    document.ParseInsitu<base_flags>(text);
  } else {
    document.ParseInsitu<base_flags | rapidjson::kParseValidateEncodingFlag>(text);
  }
  if (document.HasParseError()) return reader_failure(document.GetParseError(), document.GetErrorOffset());
  // RapidJSON's check passes text that is not UTF-8 only past the first NUL, which ends its
  // reading; that NUL is then the first fault.
  if (!well_formed && !nul) return reader_failure(rapidjson::kParseErrorStringInvalidEncoding, invalid);
  if (nul) {
    return reader_failure(rapidjson::kParseErrorDocumentRootNotSingular,
                          static_cast<std::size_t>(static_cast<const char*>(nul) - text));
  }
  return {};
}

}  // namespace vendrel::json
