// UTF-16 <-> UTF-8 for the Win32 implementations of this folder (standard types only).
#pragma once

#include <string>
#include <string_view>

namespace vendrel::platform {

// Invalid UTF-16 (a lone surrogate) becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);
// Invalid UTF-8 becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

}  // namespace vendrel::platform
