#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {
namespace {

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::read:
      return O_RDONLY;
    case OpenMode::write_truncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::write_append:
      return O_WRONLY | O_CREAT | O_APPEND;
    case OpenMode::create_new:
    case OpenMode::create_temporary:
      return O_WRONLY | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

int open_retrying(const std::filesystem::path& path, OpenMode mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), open_flags(mode) | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::open(const std::filesystem::path& path, OpenMode mode) {
  const int fd = open_retrying(path, mode);
  if (fd < 0) return fail(os_error("Could not open " + path_text(path), last_os_error()));
  File file;
  file.fd_ = fd;
  file.path_ = path;
  return file;
}

Result<File> File::open_regular(const std::filesystem::path& path, OpenMode mode) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for its other end. O_TRUNC waits
  // until the handle has been judged.
  const int flags = (open_flags(mode) & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int code = errno;
    // O_NOFOLLOW's answer to a link at the end (a loop of links inside the path gives it too,
    // and is no less a linked path). Looking again would race with whoever put it there.
    if (code == ELOOP) return fail("Linked path: " + path_text(path));
    // A FIFO without a reader refuses a non-blocking writer.
    if (code == ENXIO) return fail("Expected a file");
    return fail(os_error("Could not open " + path_text(path), code));
  }
  File file;
  file.fd_ = fd;
  file.path_ = path;
  struct stat info;
  if (::fstat(fd, &info) != 0)
    return fail(os_error("Could not read the attributes of " + path_text(path), errno));
  if (!S_ISREG(info.st_mode)) return fail("Expected a file");
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0)
    return fail(os_error("Could not open " + path_text(path), errno));
  // Only a file that holds something is cut: on ext4, truncating even an empty file marks it
  // to be written back at its last close, which then waits for the disk on every new file.
  if (mode == OpenMode::write_truncate && info.st_size != 0 && ::ftruncate(fd, 0) != 0)
    return fail(os_error("Could not write " + path_text(path), errno));
  return file;
}

Result<std::optional<File>> File::create_unless_exists(const std::filesystem::path& path,
                                                       OpenMode mode) {
  if (mode != OpenMode::create_new && mode != OpenMode::create_temporary)
    return fail("Exclusive creation needs a creating open mode");
  const int fd = open_retrying(path, mode);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<File>();
    return fail(os_error("Could not create " + path_text(path), last_os_error()));
  }
  File file;
  file.fd_ = fd;
  file.path_ = path;
  return std::optional<File>(std::move(file));
}

bool File::is_open() const { return fd_ >= 0; }

Result<std::size_t> File::read(std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(os_error("Could not read " + path_text(path_), errno));
  }
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(os_error("Could not read " + path_text(path_), errno));
  }
}

Status File::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("Could not write " + path_text(path_), errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

Status File::write_all(std::string_view bytes) {
  return write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Status File::flush_to_disk() {
  if (::fsync(fd_) != 0) return fail(os_error("Could not flush " + path_text(path_), errno));
  return {};
}

void File::start_write_back() {
  // A failure here is a failure of the write-back, which the flush that follows reports.
  (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Result<std::uint64_t> File::size() const {
  struct stat info;
  if (::fstat(fd_, &info) != 0)
    return fail(os_error("Could not read the size of " + path_text(path_), errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Status File::clear_temporary() { return {}; }

Status File::close() {
  if (fd_ < 0) return {};
  // The descriptor is gone after close() whatever it returns, so it is never retried.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR)
    return fail(os_error("Could not write " + path_text(path_), errno));
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                    Durability durability) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return fail(os_error("Could not replace " + path_text(to), errno));
  if (durability == Durability::cache) return {};
  return sync_folder(to.has_parent_path() ? to.parent_path() : std::filesystem::path("."));
}

Status sync_folder(const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error("Could not open " + path_text(folder), errno));
  const int rc = ::fsync(fd);
  const int fsync_error = errno;
  ::close(fd);
  // Some file systems cannot sync a folder at all; they keep their metadata elsewhere.
  if (rc != 0 && fsync_error != EINVAL && fsync_error != EROFS)
    return fail(os_error("Could not flush " + path_text(folder), fsync_error));
  return {};
}

Status set_executable(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    return fail(os_error("Could not read the permissions of " + path_text(path), errno));
  const mode_t mode = info.st_mode & 07777;
  const mode_t wanted = mode | ((mode & 0444) >> 2);
  if (wanted != mode && ::chmod(path.c_str(), wanted) != 0)
    return fail(os_error("Could not make " + path_text(path) + " executable", errno));
  return {};
}

}  // namespace vendrel::platform
