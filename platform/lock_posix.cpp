#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/lock.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

bool FileLock::held() const { return fd_ >= 0; }

void FileLock::release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<FileLock> lock_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error("Could not open " + path_text(path), errno));

  // An open-file-description lock belongs to this open, not to the process, so a second open
  // in the same process conflicts with it as it would on Windows; closing the descriptor (and
  // nothing else) releases it.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &whole);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EAGAIN || code == EACCES)
      return fail(os_error_text(code), ErrorKind::already_running);
    return fail(os_error("Could not lock " + path_text(path), code));
  }
  FileLock lock;
  lock.fd_ = fd;
  return lock;
}

}  // namespace vendrel::platform
