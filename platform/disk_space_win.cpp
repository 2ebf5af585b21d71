#include <windows.h>

#include "platform/disk_space.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {

Result<std::uint64_t> free_space(const std::filesystem::path& path) {
  // A folder that is still to be created lies on the volume of its nearest existing parent.
  std::filesystem::path probe = path;
  for (;;) {
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(long_path(probe).c_str(), &available, nullptr, nullptr))
      return static_cast<std::uint64_t>(available.QuadPart);
    const DWORD code = GetLastError();
    if ((code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) ||
        !probe.has_relative_path() || probe.parent_path() == probe)
      return fail(os_error("Could not read the free space of " + path_text(path), code));
    probe = probe.parent_path();
  }
}

}  // namespace vendrel::platform
