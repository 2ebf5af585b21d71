// Unicode simple lower-case mapping (UnicodeData.txt field 13, one code point to one), from a
// table generated at build time from Debian's unicode-data. Locale-independent, so both
// editions and every machine fold names the same way.
#pragma once

#include <string>
#include <string_view>

namespace vendrel {

char32_t simple_lower_case(char32_t c);

// Appends the lower-case form of UTF-8 `text` to `out`. Bytes that do not form a well-formed
// sequence are copied unchanged.
void append_lower_case(std::string_view text, std::string& out);

}  // namespace vendrel
