#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// Closes a descriptor when the scope ends, whatever way it ends.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int descriptor) : fd(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Times these file systems keep are the kernel's clock at the change, which moves every tick
// (1 to 10 ms); the margin covers a tick and a slow stat.
constexpr std::chrono::milliseconds fine_time_resolution{50};
constexpr std::chrono::seconds coarse_time_resolution{2};
constexpr long overlay_magic = 0x794c7630;
constexpr long f2fs_magic = 0xf2f52010;
constexpr long bcachefs_magic = 0xca451a4e;
constexpr long zfs_magic = 0x2fc12fc1;

}  // namespace

Result<Cloned> clone_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (source.fd < 0) return fail(os_error("Could not open " + path_text(from), errno));
  Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (target.fd < 0) return fail(os_error("Could not open " + path_text(to), errno));
  if (::ioctl(target.fd, FICLONE, source.fd) == 0) {
    const int fd = target.fd;
    target.fd = -1;
    if (::close(fd) != 0) {
      const int code = errno;
      ::unlink(to.c_str());
      return fail(os_error("Could not close " + path_text(to), code));
    }
    return Cloned::yes;
  }
  const int code = errno;
  ::unlink(to.c_str());
  // EOPNOTSUPP and ENOTTY: the file system has no clones (ext4, tmpfs); EXDEV: another
  // volume; EINVAL: this pair cannot share blocks (a file the volume keeps inline, say).
  if (code == EOPNOTSUPP || code == ENOTTY || code == EXDEV || code == EINVAL || code == ENOSYS ||
      code == EPERM || code == ENOTSUP)
    return Cloned::unsupported;
  return fail(os_error("Could not clone " + path_text(from) + " to " + path_text(to), code));
}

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

std::chrono::nanoseconds change_time_resolution(const std::filesystem::path& path) {
  struct statfs info;
  if (::statfs(path.c_str(), &info) != 0) return coarse_time_resolution;
  switch (static_cast<long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case overlay_magic:
    case f2fs_magic:
    case bcachefs_magic:
    case zfs_magic:
      return fine_time_resolution;
    default:
      return coarse_time_resolution;
  }
}

}  // namespace vendrel::platform
