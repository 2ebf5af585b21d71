#include <windows.h>

#include <utility>

#include "platform/lock.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

bool FileLock::held() const { return handle_ != nullptr; }

void FileLock::release() {
  if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
}

Result<FileLock> lock_file(const std::filesystem::path& path) {
  // Shared for everything so that only the byte-range lock decides who runs: the file may be
  // read, replaced or deleted by others while it is locked. The handle is not inheritable.
  HANDLE handle = CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
      return fail(os_error_text(code), ErrorKind::already_running);
    return fail(os_error("Could not open " + path_text(path), code));
  }
  OVERLAPPED from_start{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &from_start)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING || code == ERROR_SHARING_VIOLATION)
      return fail(os_error_text(code), ErrorKind::already_running);
    return fail(os_error("Could not lock " + path_text(path), code));
  }
  FileLock lock;
  lock.handle_ = handle;
  return lock;
}

}  // namespace vendrel::platform
