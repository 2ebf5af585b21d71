// Entries of folders: listing them, making folders, removing files and folders. On Windows each
// call takes the path in its long form (platform/long_path.h), so a library folder as deep as
// the file system allows works as a short one; errors name the path as it was given.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"

namespace vendrel::platform {

// The names (not paths) of the entries directly in `folder`, without "." and "..", in no
// particular order. Errors: "Could not list <folder>" with the OS's text; ErrorKind::not_found
// when the folder does not exist.
[[nodiscard]] Result<std::vector<std::filesystem::path>> list_folder(
    const std::filesystem::path& folder);

enum class Created : unsigned char {
  yes,      // the folder is new
  existed,  // an entry of that name was there already, of whatever kind
};

// Makes one folder; its parent must exist. Errors: "Could not create <folder>" with the OS's
// text (ErrorKind::disk_full on a full volume).
[[nodiscard]] Result<Created> create_folder(const std::filesystem::path& folder);

// Makes `folder` and every missing folder above it; an existing folder is not an error.
// Folders made before a failure stay. Errors as create_folder, naming `folder`.
[[nodiscard]] Status create_folders(const std::filesystem::path& folder);

enum class Removed : unsigned char {
  yes,     // the entry is gone
  absent,  // there was no entry of that name
};

// Removes a file, a link (never what it leads to) or an empty folder. A folder that still
// holds entries fails. Errors: "Could not remove <path>" with the OS's text.
[[nodiscard]] Result<Removed> remove_entry(const std::filesystem::path& path);

// Removes `path` and, when it is a real folder, everything in it; links inside are removed,
// never followed. A missing path is not an error. On failure what could be removed is gone.
[[nodiscard]] Status remove_tree(const std::filesystem::path& path);

// Cuts or extends the regular file at `path` to `size` bytes (extended with zero bytes).
// Errors: "Could not resize <path>" with the OS's text.
[[nodiscard]] Status resize_file(const std::filesystem::path& path, std::uint64_t size);

}  // namespace vendrel::platform
