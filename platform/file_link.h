// Second names for files, and what a file looks like from outside: the tasks that let two
// builds share the bytes of the files they have in common, and tell later whether a file
// changed since its content was last checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace vendrel::platform {

enum class Linked : unsigned char {
  yes,          // `to` is now a second name of `from`'s file
  unsupported,  // the volume cannot do it here (no hard links, another volume, too many names)
};

// Makes `to` (which must not exist) a hard link to the regular file `from`: CreateHardLinkW on
// Windows (NTFS), link(2) elsewhere. A volume that cannot link is not an error: the caller
// writes a copy instead.
[[nodiscard]] Result<Linked> link_file(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

enum class Cloned : unsigned char {
  yes,          // `to` is a new file of its own that shares `from`'s blocks until either changes
  unsupported,  // the volume cannot clone (or not between these two files): nothing was made
};

// Makes `to` (which must not exist) a new, independent file with the content of the regular
// file `from`, sharing its blocks on the volume instead of copying them: a reflink (FICLONE:
// btrfs, XFS, bcachefs and others) or block cloning (ReFS, Dev Drive). A write to either file
// later changes only that one. Nothing is flushed: the clone needs a flush like any new file.
// A volume that cannot clone is not an error, and leaves nothing at `to`.
[[nodiscard]] Result<Cloned> clone_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// What a regular file looks like without reading it. Any write to the file changes its change
// time (and almost always its size or modification time); a file put in its place has another
// identity. Times are nanoseconds since 1970 (UTC).
struct FileIdentity {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  // status change (POSIX ctime, NTFS ChangeTime); 0 where unknown
  std::uint64_t volume = 0;     // st_dev / volume serial number
  std::uint64_t file = 0;       // st_ino / file index
  std::uint64_t links = 0;      // names the file has; not part of the comparison

  // Every field but the link count, which only says how many builds share the file.
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns &&
           a.volume == b.volume && a.file == b.file;
  }
};

// The identity of the regular file at `path`, a link at the end not followed. A missing path,
// a folder, a link or a device fails.
[[nodiscard]] Result<FileIdentity> identify_file(const std::filesystem::path& path);

// How long after a file's last change a further write is sure to move its times on the volume
// that holds `path`: a few clock ticks where the file system keeps fine times (ext4, btrfs,
// XFS, tmpfs, NTFS, ReFS), 2 s where it may keep them to the second or two (FAT, network and
// unknown file systems, or when the volume cannot be asked).
std::chrono::nanoseconds change_time_resolution(const std::filesystem::path& path);

}  // namespace vendrel::platform
