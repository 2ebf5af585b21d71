/*
 * Lists, creates, removes and resizes file system entries through POSIX calls and turns errno into
 * an error naming the path the caller passed. The recursive make_folders hands back a bare errno,
 * so create_folders words the message once, for the full path asked for and not for the ancestor
 * that failed.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/folder_entries.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {
namespace {

// 0 once `folder` stands as a folder, else the errno of why it does not.
int make_folders(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) return 0;
  int error = errno;
  // ENOENT means an ancestor is missing, so the parent is made first and this level tried again:
  // with only /a there, /a/b/c fails, /a/b is made, then /a/b/c. The parent checks end the
  // recursion at a root or a single relative name.
  if (error == ENOENT && folder.has_relative_path() && !folder.parent_path().empty() &&
      folder.parent_path() != folder) {
    error = make_folders(folder.parent_path());
    if (error != 0) return error;
    if (::mkdir(folder.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  // EEXIST may mean a file of that name, or a folder another process made meanwhile. stat follows
  // links, so a link to a folder passes.
  if (error != EEXIST) return error;
  struct stat info;
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  return ENOTDIR;
}

}  // namespace

Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return fail(os_error("Could not list " + path_text(folder), errno));
  std::vector<std::filesystem::path> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only the failure sets errno.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  // Saved first because closedir may change errno.
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return fail(os_error("Could not list " + path_text(folder), error));
  return names;
}

Result<Created> create_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) return Created::yes;
  if (errno == EEXIST) return Created::existed;
  return fail(os_error("Could not create " + path_text(folder), errno));
}

Status create_folders(const std::filesystem::path& folder) {
  const int error = make_folders(folder);
  if (error == 0) return {};
  return fail(os_error("Could not create " + path_text(folder), error));
}

Result<Removed> remove_entry(const std::filesystem::path& path) {
  if (::remove(path.c_str()) == 0) return Removed::yes;
  if (errno == ENOENT) return Removed::absent;
  return fail(os_error("Could not remove " + path_text(path), errno));
}

Status resize_file(const std::filesystem::path& path, std::uint64_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    return fail(os_error("Could not resize " + path_text(path), errno));
  return {};
}

}  // namespace vendrel::platform
