// Hexadecimal text of byte strings: lower case out, either case in.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vendrel {

std::string hex_encode(std::string_view bytes);
std::string hex_encode(std::span<const std::byte> bytes);

// Fails with "Odd number of hexadecimal digits" or "Invalid hexadecimal character at offset N".
[[nodiscard]] Result<std::string> hex_decode(std::string_view text);

// Exactly `length` characters, each 0-9 or a-f (the form of every digest in a release).
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace vendrel
