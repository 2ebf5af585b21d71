// Files as the launcher needs them: opened without inheriting into child processes, read and
// written whole, flushed to disk before they are published by a rename. Paths are
// std::filesystem::path; on Windows every call takes the wide form.
//
// A File is owned by one thread at a time. Errors carry the OS's own text as the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace vendrel::platform {

enum class OpenMode : unsigned char {
  read,              // existing file, read only
  write_truncate,    // created if missing, emptied
  write_append,      // created if missing, writes go to the end
  create_new,        // must not exist yet (exclusive creation)
  create_temporary,  // like create_new, and marked temporary (Windows attribute) until
                     // clear_temporary() is called
};

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Errors: "Could not open <path>" with the OS's text; ErrorKind::not_found for a missing
  // file or folder.
  [[nodiscard]] static Result<File> open(const std::filesystem::path& path, OpenMode mode);
  // Like open, for a path that must name a regular file of its own. The path is opened first,
  // without following a link at its end and without waiting on a pipe or device, and then the
  // opened handle is judged, so nothing swapped in after a check can be followed or block: a
  // symbolic link or junction fails with "Linked path: <path>", any other reparse point with
  // "Reparse point: <path>", a pipe, device or folder with "Expected a file". write_truncate
  // empties the file only once it has passed.
  [[nodiscard]] static Result<File> open_regular(const std::filesystem::path& path, OpenMode mode);
  // Exclusive creation (`mode` create_new or create_temporary) that tells a taken name apart
  // from a failure: nothing when an entry of that name exists already.
  [[nodiscard]] static Result<std::optional<File>> create_unless_exists(
      const std::filesystem::path& path, OpenMode mode);

  bool is_open() const;
  // Reads up to buffer.size() bytes; 0 means end of file.
  [[nodiscard]] Result<std::size_t> read(std::span<std::byte> buffer);
  // Reads up to buffer.size() bytes from `offset` on; 0 means the offset is at or past the end
  // of the file. Where read() goes on from afterwards is not defined: use one or the other.
  [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer);
  // Writes every byte or fails (a full disk fails with ErrorKind::disk_full).
  [[nodiscard]] Status write_all(std::span<const std::byte> bytes);
  [[nodiscard]] Status write_all(std::string_view bytes);
  // Makes written data durable (FlushFileBuffers / fsync).
  [[nodiscard]] Status flush_to_disk();
  // Asks the system to start writing the written data to disk now, without waiting for it, so
  // a later flush has less left to wait for. Promises nothing: only a flush makes data durable,
  // and reports what failed. Linux (sync_file_range); Windows has no such request, and writes
  // back on its own.
  void start_write_back();
  [[nodiscard]] Result<std::uint64_t> size() const;
  // Removes the temporary attribute set by OpenMode::create_temporary (no-op on POSIX).
  [[nodiscard]] Status clear_temporary();
  // Closing reports what a deferred write error the OS kept (NFS, full disks).
  [[nodiscard]] Status close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::filesystem::path path_;
};

// Whether a rename must survive a power cut before it returns.
enum class Durability : unsigned char {
  synced,  // the replacement is on disk when the call returns
  cache,   // left to the OS: for files that every reader checks anyway (the chunk cache)
};

// Replaces `to` with `from` in one step (MoveFileEx with REPLACE_EXISTING, and WRITE_THROUGH
// when synced / rename). On POSIX a synced replace fsyncs the folder holding `to` afterwards
// so the replacement survives a power cut.
[[nodiscard]] Status replace_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to,
                                  Durability durability = Durability::synced);

// Makes the creation or removal of entries in `folder` durable (fsync of the folder on POSIX;
// nothing is needed on Windows, where NTFS journals metadata).
[[nodiscard]] Status sync_folder(const std::filesystem::path& folder);

// Gives the owner, group and others execute permission where the permission is readable
// (POSIX); no-op on Windows, where execution follows the file name.
[[nodiscard]] Status set_executable(const std::filesystem::path& path);

}  // namespace vendrel::platform
