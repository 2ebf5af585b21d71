// The case folding of package paths: two names fold to the same text exactly when a
// case-insensitive volume could take one for the other, character by character, by Unicode's
// simple upper-case mapping (what the NTFS upcase table holds: dotless ı is I, so it meets i)
// or its simple lower-case mapping (İ is i, the Kelvin sign is k). A table generated at build
// time from Debian's unicode-data; locale-independent, so both editions and every machine fold
// names the same way. No full folding (ß stays apart from ss, as on NTFS) and no
// normalisation.
#pragma once

#include <string>
#include <string_view>

namespace vendrel {

char32_t fold_case(char32_t c);

// Appends the folded form of UTF-8 `text` to `out`. Bytes that do not form a well-formed
// sequence are copied unchanged.
void append_folded_case(std::string_view text, std::string& out);

}  // namespace vendrel
