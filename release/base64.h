// Base64 with the standard alphabet (RFC 4648 section 4) and canonical padding only: the length
// is a multiple of four, '=' appears only as the last one or two characters, and the bits the
// padding leaves over are zero. No white space or line breaks are accepted, so one byte string
// has exactly one encoding (the form the release signature is made over).
#pragma once

#include <string>
#include <string_view>

#include "shell/error.h"

namespace vendrel {

std::string base64_encode(std::string_view bytes);

// Fails with "Invalid Base64 length N", "Invalid Base64 character at offset N" (padding in
// the wrong place counts as one) or "Non-canonical Base64 padding".
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

}  // namespace vendrel
