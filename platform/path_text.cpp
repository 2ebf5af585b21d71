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

}  // namespace vendrel
