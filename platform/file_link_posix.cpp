#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_link.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {

namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

Result<Linked> link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return Linked::yes;
  const int code = errno;
  // EPERM is what FAT and similar volumes answer; EXDEV another volume; EMLINK a file that
  // has as many names as the volume allows.
  if (code == EPERM || code == EXDEV || code == EMLINK || code == ENOTSUP || code == EOPNOTSUPP ||
      code == ENOSYS)
    return Linked::unsupported;
  return fail(os_error("Could not link " + path_text(to) + " to " + path_text(from), code));
}

Result<FileIdentity> identify_file(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0)
    return fail(os_error("Could not read the attributes of " + path_text(path), errno));
  if (!S_ISREG(info.st_mode)) return fail("Expected a file: " + path_text(path));
  FileIdentity identity;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.modified_ns = nanoseconds(info.st_mtim);
  identity.changed_ns = nanoseconds(info.st_ctim);
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  identity.file = static_cast<std::uint64_t>(info.st_ino);
  identity.links = static_cast<std::uint64_t>(info.st_nlink);
  return identity;
}

}  // namespace vendrel::platform
