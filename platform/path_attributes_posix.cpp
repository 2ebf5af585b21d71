#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"

namespace vendrel::platform {

Result<PathAttributes> read_own_attributes(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathAttributes{};
    return fail(os_error("Could not read the attributes of " + path_text(path), errno));
  }
  PathAttributes attributes;
  if (S_ISLNK(info.st_mode)) {
    attributes.kind = PathKind::other;
    attributes.reparse = Reparse::name_surrogate;
  } else if (S_ISDIR(info.st_mode)) {
    attributes.kind = PathKind::folder;
  } else if (S_ISREG(info.st_mode)) {
    attributes.kind = PathKind::file;
    attributes.size = static_cast<std::uint64_t>(info.st_size);
  } else {
    attributes.kind = PathKind::other;
  }
  return attributes;
}

}  // namespace vendrel::platform
