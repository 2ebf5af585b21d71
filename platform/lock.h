// Exclusive, non-waiting lock of a whole file, held by an open handle.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace vendrel::platform {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Closing the handle releases the lock.
  ~FileLock();

  bool held() const;
  void release();

 private:
  friend Result<FileLock> lock_file(const std::filesystem::path& path);
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Opens `path` for reading and writing (created if missing, never truncated; Windows: shared
// for read, write and delete) and locks it exclusively without waiting. A lock held elsewhere,
// in this process or another, fails with ErrorKind::already_running and the OS's text as the
// message. POSIX uses open-file-description locks so that two opens in one process conflict
// as they do on Windows.
[[nodiscard]] Result<FileLock> lock_file(const std::filesystem::path& path);

}  // namespace vendrel::platform
