// The one UTF-8 codec of the project: validation fast enough for whole release documents (ASCII
// text, the common case, is scanned sixty-four bytes at a time), decoding and encoding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vendrel {

inline constexpr std::size_t utf8_valid = static_cast<std::size_t>(-1);

// Offset of the first byte that does not begin a well-formed sequence (overlong forms,
// surrogates and values past U+10FFFF are ill-formed), or utf8_valid.
std::size_t find_invalid_utf8(std::string_view text);

// Whether `text` is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view text) { return find_invalid_utf8(text) == utf8_valid; }

// Whether every byte is below 0x80.
bool is_ascii(std::string_view text);

// Decodes the well-formed sequence that starts at text[pos] and advances pos past it.
// Only for text that passed find_invalid_utf8.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Decodes the sequence at text[pos] of any text: the code point, advancing past it, or nothing
// for an ill-formed sequence, advancing past its first byte only.
std::optional<char32_t> decode_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

inline constexpr char32_t replacement_character = 0xFFFD;

}  // namespace vendrel
