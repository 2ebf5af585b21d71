#include <windows.h>

#ifndef FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
// Windows 10 1709 and later; the SDK names them only for that target.
#define FILE_DISPOSITION_FLAG_DELETE 0x00000001
#define FILE_DISPOSITION_FLAG_POSIX_SEMANTICS 0x00000002
typedef struct _FILE_DISPOSITION_INFO_EX {
  DWORD Flags;
} FILE_DISPOSITION_INFO_EX;
#endif

#include <utility>

#include "platform/lock.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {

namespace {

// Removal and creation of the name race with a locker: this many rounds are far more than
// any number of launchers can cause.
constexpr int lock_rounds = 100;

// FileDispositionInfoEx, which the SDK names only for a Windows 10 1709 target.
constexpr auto disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// A second handle of the file `path` names now, with `access`, when it is the one open as
// `handle`; nullptr otherwise.
HANDLE open_same(const std::filesystem::path& path, HANDLE handle, DWORD access) {
  HANDLE named = CreateFileW(long_path(path).c_str(), access, share_all, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return nullptr;
  if (same_file(handle, named)) return named;
  CloseHandle(named);
  return nullptr;
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

bool FileLock::held() const { return handle_ != nullptr; }

void FileLock::release() {
  if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
}

bool FileLock::release_and_remove() {
  if (handle_ == nullptr) return false;
  bool removed = false;
  // Only the file this lock holds goes, never one a later locker made under the name.
  if (HANDLE doomed = open_same(path_, handle_, DELETE)) {
    // The name goes at once, or not at all: a plain delete would leave it refusing every open
    // until the last handle closes, and a launcher starting then could not take its lock.
    FILE_DISPOSITION_INFO_EX disposition{FILE_DISPOSITION_FLAG_DELETE |
                                         FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    removed = SetFileInformationByHandle(doomed, disposition_info_ex, &disposition,
                                         sizeof disposition) != 0;
    CloseHandle(doomed);
  }
  release();
  return removed;
}

namespace {

Result<HANDLE> lock_once(const std::filesystem::path& path) {
  // Shared for everything so that only the byte-range lock decides who runs: the file may be
  // read, replaced or deleted by others while it is locked. The handle is not inheritable.
  HANDLE handle = CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, share_all,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  return handle;
}

}  // namespace

Result<FileLock> lock_file(const std::filesystem::path& path) {
  for (int round = 0;; ++round) {
    VENDREL_TRY_ASSIGN(handle, lock_once(path));
    FileLock lock;
    lock.handle_ = handle;
    lock.path_ = path;
    if (HANDLE named = open_same(path, handle, FILE_READ_ATTRIBUTES)) {
      CloseHandle(named);
      return lock;
    }
    // Locked a file whose name another locker took away: the lock it stands for is the new
    // file's.
    if (round == lock_rounds)
      return fail("Could not lock " + path_text(path) + ": it keeps being removed");
  }
}

}  // namespace vendrel::platform
