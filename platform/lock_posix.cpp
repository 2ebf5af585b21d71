#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/lock.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {

namespace {

// Removal and creation of the name race with a locker: this many rounds are far more than
// any number of launchers can cause.
constexpr int lock_rounds = 100;

// Whether `path` names the file open as `fd`.
bool names_the_file(const std::filesystem::path& path, int fd) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

bool FileLock::held() const { return fd_ >= 0; }

void FileLock::release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool FileLock::release_and_remove() {
  if (fd_ < 0) return false;
  // Only the file this lock holds goes, never one a later locker made under the name.
  const bool removed = names_the_file(path_, fd_) && ::unlink(path_.c_str()) == 0;
  release();
  return removed;
}

namespace {

// The open descriptor of `path`, locked.
Result<int> lock_once(const std::filesystem::path& path) {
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
  return fd;
}

}  // namespace

Result<FileLock> lock_file(const std::filesystem::path& path) {
  for (int round = 0;; ++round) {
    VENDREL_TRY_ASSIGN(fd, lock_once(path));
    FileLock lock;
    lock.fd_ = fd;
    lock.path_ = path;
    if (names_the_file(path, fd)) return lock;
    // Locked a file whose name another locker took away: the lock it stands for is the new
    // file's.
    if (round == lock_rounds)
      return fail("Could not lock " + path_text(path) + ": it keeps being removed");
  }
}

}  // namespace vendrel::platform
