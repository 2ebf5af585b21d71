// Paths as UTF-8 text, for messages and for files the launcher writes. Windows paths are UTF-16
// and POSIX paths are bytes, so either may hold sequences that are not valid Unicode.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace vendrel {

// For people: never fails; an invalid sequence becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Exact UTF-8 form, or nothing when the path is not valid Unicode (a lone UTF-16 surrogate, an
// invalid UTF-8 byte sequence).
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// The path a valid UTF-8 text names; nothing when the text is not valid UTF-8.
std::optional<std::filesystem::path> path_from_utf8(std::string_view text);

}  // namespace vendrel
