#include <sys/statvfs.h>

#include <cerrno>

#include "platform/disk_space.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {

Result<std::uint64_t> free_space(const std::filesystem::path& path) {
  // A folder that is still to be created lies on the volume of its nearest existing parent.
  std::filesystem::path probe = path;
  for (;;) {
    struct statvfs info;
    if (::statvfs(probe.c_str(), &info) == 0)
      return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    const int code = errno;
    if ((code != ENOENT && code != ENOTDIR) || !probe.has_relative_path() ||
        probe.parent_path() == probe)
      return fail(os_error("Could not read the free space of " + path_text(path), code));
    probe = probe.parent_path();
  }
}

}  // namespace vendrel::platform
