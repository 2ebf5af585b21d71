// Paths as UTF-8 text, for messages and for files the launcher writes. Windows paths are UTF-16
// and POSIX paths are bytes, so either may hold sequences that are not valid Unicode.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/utf8.h"

namespace vendrel {

// For people: never fails; an invalid sequence becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Exact UTF-8 form, or nothing when the path is not valid Unicode (a lone UTF-16 surrogate, an
// invalid UTF-8 byte sequence).
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// The path a valid UTF-8 text names; nothing when the text is not valid UTF-8.
std::optional<std::filesystem::path> path_from_utf8(std::string_view text);

// A path as a string field of a JSON record (json::field<&Record::path, PathAsText>). Written in
// its exact UTF-8 form, or, when it is not valid Unicode, in path_text's (which names another
// path: a caller that must not lose the path refuses such a one before it writes). Read from
// UTF-8 text ("invalid path: not well-formed UTF-8").
struct PathAsText {
  static Status read(std::filesystem::path& path, std::string_view text);
  static std::string_view write(const std::filesystem::path& path, std::string& room);
};

}  // namespace vendrel
