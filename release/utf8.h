// UTF-8 checks fast enough for whole release documents: ASCII text, the common case, is
// scanned eight bytes at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace vendrel {

inline constexpr std::size_t utf8_valid = static_cast<std::size_t>(-1);

// Offset of the first byte that does not begin a well-formed sequence (overlong forms,
// surrogates and values past U+10FFFF are ill-formed), or utf8_valid.
std::size_t find_invalid_utf8(std::string_view text);

// Whether every byte is below 0x80.
bool is_ascii(std::string_view text);

// Decodes the well-formed sequence that starts at text[pos] and advances pos past it.
// Only for text that passed find_invalid_utf8.
char32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace vendrel
