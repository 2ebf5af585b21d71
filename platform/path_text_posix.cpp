#include "platform/native_text.h"
#include "platform/path_text.h"

namespace vendrel {

// POSIX paths are bytes: UTF-8 where they are valid, with U+FFFD for each invalid byte.
std::string native_to_utf8(const std::filesystem::path& path, bool& valid) {
  valid = true;
  const std::string& native = path.native();
  std::string out;
  out.reserve(native.size());
  for (std::size_t i = 0; i < native.size();) {
    const std::size_t start = i;
    if (decode_code_point(native, i)) {
      out.append(native, start, i - start);
    } else {
      valid = false;
      append_utf8(out, replacement_character);
    }
  }
  return out;
}

std::optional<std::filesystem::path> path_from_utf8(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::filesystem::path(std::string(text));
}

}  // namespace vendrel
