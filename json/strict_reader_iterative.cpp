/*
 * Parses a stream in place with RapidJSON's iterative parser, which tracks nesting outside the
 * call stack; the encoding check is a compile-time flag, hence two instantiations.
 */
#include "json/strict_handler.h"

namespace vendrel::json::detail {

rapidjson::ParseResult read_iteratively(Stream& stream, Handler& handler, bool validate_encoding) {
  constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag;
  rapidjson::Reader reader;
  return validate_encoding
             ? reader.Parse<flags | rapidjson::kParseValidateEncodingFlag>(stream, handler)
             : reader.Parse<flags>(stream, handler);
}

}  // namespace vendrel::json::detail
