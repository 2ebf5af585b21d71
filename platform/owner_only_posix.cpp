#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/owner_only.h"
#include "platform/path_text.h"

namespace vendrel::platform {

Status restrict_to_owner(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0)
    return fail(os_error("Could not read the permissions of " + path_text(path), errno));
  // A link's own permissions mean nothing, and following it could reach a file elsewhere.
  if (S_ISLNK(info.st_mode)) return fail("Linked path: " + path_text(path));
  const mode_t mode = info.st_mode & 07777;
  const mode_t wanted = mode & 0700;
  if (wanted != mode && ::chmod(path.c_str(), wanted) != 0)
    return fail(os_error("Could not restrict the permissions of " + path_text(path), errno));
  return {};
}

}  // namespace vendrel::platform
