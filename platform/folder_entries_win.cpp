/*
 * Lists, creates, removes and resizes file system entries through the wide Win32 calls. Paths go
 * to the system in the form long_path gives them, while messages use the path the caller passed.
 * Each error code is read before any cleanup call can replace it. The recursive make_folders
 * returns a bare code, and create_folders turns it into one message for the full path.
 */
#include <windows.h>

#include "platform/folder_entries.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {
namespace {

// Windows reports a missing last component as ERROR_FILE_NOT_FOUND and a missing folder on the way
// as ERROR_PATH_NOT_FOUND; for a removal both mean there is nothing to remove.
bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// ERROR_SUCCESS once `folder` stands as a folder, else why it does not.
DWORD make_folders(const std::filesystem::path& folder) {
  const std::wstring native = long_path(folder);
  if (CreateDirectoryW(native.c_str(), nullptr)) return ERROR_SUCCESS;
  DWORD code = GetLastError();
  // A missing ancestor gives ERROR_PATH_NOT_FOUND: the parent is made first, then this level is
  // tried again. The parent checks end the recursion at a root or a single relative name.
  if (code == ERROR_PATH_NOT_FOUND && folder.has_relative_path() && !folder.parent_path().empty() &&
      folder.parent_path() != folder) {
    code = make_folders(folder.parent_path());
    if (code != ERROR_SUCCESS) return code;
    if (CreateDirectoryW(native.c_str(), nullptr)) return ERROR_SUCCESS;
    code = GetLastError();
  }
  // The name may belong to a file, or to a folder another process made meanwhile, so the
  // attributes decide.
  if (code != ERROR_ALREADY_EXISTS) return code;
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return ERROR_SUCCESS;
  return ERROR_DIRECTORY;
}

}  // namespace

Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder) {
  std::wstring pattern = long_path(folder);
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the short 8.3 names, which are not used here, and the large fetch
  // asks for bigger batches per query.
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::filesystem::path> names;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Only a volume's root can hold no entry at all, not even "."; anything else that finds
    // nothing is no folder.
    if (code == ERROR_FILE_NOT_FOUND) {
      const DWORD attributes = GetFileAttributesW(long_path(folder).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return names;
    }
    return fail(os_error("Could not list " + path_text(folder), code));
  }
  // The opening call has already filled `found` with the first entry, so the body runs before the
  // next one is fetched.
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(std::wstring(name));
  } while (FindNextFileW(search, &found));
  // FindNextFileW returns false at the end and on failure alike; only ERROR_NO_MORE_FILES means
  // the list is complete. The code is read before FindClose can change it.
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES)
    return fail(os_error("Could not list " + path_text(folder), code));
  return names;
}

Result<Created> create_folder(const std::filesystem::path& folder) {
  if (CreateDirectoryW(long_path(folder).c_str(), nullptr)) return Created::yes;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Created::existed;
  return fail(os_error("Could not create " + path_text(folder), code));
}

Status create_folders(const std::filesystem::path& folder) {
  const DWORD code = make_folders(folder);
  if (code == ERROR_SUCCESS) return {};
  return fail(os_error("Could not create " + path_text(folder), code));
}

Result<Removed> remove_entry(const std::filesystem::path& path) {
  const std::wstring native = long_path(path);
  // Win32 removes files and folders with different calls, so the attributes are needed to choose
  // one.
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (is_missing(code)) return Removed::absent;
    return fail(os_error("Could not remove " + path_text(path), code));
  }
  // A link to a folder (symbolic link, junction) is a folder entry: RemoveDirectoryW takes the
  // link away and leaves what it leads to.
  const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(native.c_str())
                                                               : DeleteFileW(native.c_str());
  if (removed) return Removed::yes;
  const DWORD code = GetLastError();
  // The entry can vanish after its attributes were read; that counts as absent too.
  if (is_missing(code)) return Removed::absent;
  return fail(os_error("Could not remove " + path_text(path), code));
}

Status resize_file(const std::filesystem::path& path, std::uint64_t size) {
  // OPEN_EXISTING makes a missing file an error instead of creating it. The share flags let the
  // open succeed beside other handles that permit writing.
  HANDLE handle = CreateFileW(long_path(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return fail(os_error("Could not resize " + path_text(path), GetLastError()));
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  const BOOL resized = SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end);
  // Read before CloseHandle can replace it; it means something only when the resize failed.
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (!resized) return fail(os_error("Could not resize " + path_text(path), code));
  return {};
}

}  // namespace vendrel::platform
