#include "platform/path_text.h"

#include "platform/native_text.h"

namespace vendrel {

std::string path_text(const std::filesystem::path& path) {
  bool valid = true;
  return native_to_utf8(path, valid);
}

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  bool valid = true;
  std::string out = native_to_utf8(path, valid);
  if (!valid) return std::nullopt;
  return out;
}

Status PathAsText::read(std::filesystem::path& path, std::string_view text) {
  auto read = path_from_utf8(text);
  if (!read) return fail("invalid path: not well-formed UTF-8");
  path = std::move(*read);
  return {};
}

std::string_view PathAsText::write(const std::filesystem::path& path, std::string& room) {
  // Either way the text is the one path_text makes; `valid` only says whether it is exact.
  bool valid = true;
  room = native_to_utf8(path, valid);
  return room;
}

}  // namespace vendrel
