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
  // Takes the file's name away while the lock is still held, then releases it, for a lock
  // file that should not stay once its work is done. Whoever locks that path from now on locks
  // a new file; whoever opened the old file before and locks it once this lets go finds that
  // the path no longer names it and opens the path again (lock_file), so two lockers never
  // both hold "the" lock. Windows: only where the volume takes a name away at once (POSIX
  // semantics: NTFS on Windows 10 1709 and later); elsewhere the file stays, since a deleted
  // file whose handles are still open would refuse every open of its name until they close.
  // False when the file stays.
  bool release_and_remove();

 private:
  friend Result<FileLock> lock_file(const std::filesystem::path& path);
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::filesystem::path path_;
};

// Opens `path` for reading and writing (created if missing, never truncated; Windows: shared
// for read, write and delete) and locks it exclusively without waiting, then checks that the
// path still names the file it locked (another locker may have removed it meanwhile, see
// release_and_remove) and starts again when it does not. A lock held elsewhere, in this
// process or another, fails with ErrorKind::already_running and the OS's text as the message.
// POSIX uses open-file-description locks so that two opens in one process conflict as they do
// on Windows.
[[nodiscard]] Result<FileLock> lock_file(const std::filesystem::path& path);

}  // namespace vendrel::platform
