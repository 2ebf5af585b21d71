// Whole-file reads and writes for tests, where a missing file is simply empty.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vendrel::testing {

// The bytes of `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces `path` with `bytes`, creating its parent folders; throws when it cannot, so the
// test fails at once.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vendrel::testing
