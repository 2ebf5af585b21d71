// The one step of path text that differs per system: a path's native form (UTF-16 on Windows,
// bytes elsewhere) as UTF-8, with U+FFFD for each sequence that is not valid Unicode.
#pragma once

#include <filesystem>
#include <string>

namespace vendrel {

// `valid` turns false at the first sequence that had to be replaced.
std::string native_to_utf8(const std::filesystem::path& path, bool& valid);

}  // namespace vendrel
