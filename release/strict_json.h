// RapidJSON as the release readers use it: parsed in place, without recursion (a hostile
// document nested a million levels deep must not exhaust the stack), UTF-8 checked, nothing
// but white space after the value. Internal to this folder.
#pragma once

#include <cstddef>

// The build asks for 64-bit sizes; each user of RapidJSON names the type.
#ifdef RAPIDJSON_NO_SIZETYPEDEFINE
namespace rapidjson {
using SizeType = std::size_t;
}
#endif
#include <rapidjson/document.h>

#include "shell/error.h"

namespace vendrel::json {

using Document = rapidjson::Document;
using Value = rapidjson::Value;

// Parses text[0, length) in place; text[length] must be '\0'. Strings of the result point into
// `text`, which must outlive `document`. Fails with RapidJSON's own message and the offset,
// as in "Invalid value. (offset 12)".
[[nodiscard]] Status parse_in_place(Document& document, char* text, std::size_t length);

}  // namespace vendrel::json
