// Values from outside (versions, paths, keys, names) quoted in an error text. A hostile document
// can carry a value of megabytes; the message a player sees keeps only its beginning.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vendrel {

inline constexpr std::size_t max_quoted_characters = 64;

// `value` as an error text shows it: whole when it has at most max_quoted_characters characters,
// else its first max_quoted_characters followed by "…". A character is a well-formed UTF-8
// sequence or a single byte of an ill-formed one, so the cut never splits a sequence. The
// caller adds its own quote marks.
std::string quoted_value(std::string_view value);

}  // namespace vendrel
