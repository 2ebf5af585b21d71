#include <windows.h>

#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"

namespace vendrel::platform {
namespace {

constexpr DWORD name_surrogate_bit = 0x20000000;

Result<DWORD> reparse_tag(const std::filesystem::path& path) {
  // Opens the reparse point itself, not what it points to; FILE_READ_ATTRIBUTES is granted
  // even where the content is not readable.
  HANDLE handle =
      CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return fail(os_error("Could not read the attributes of " + path_text(path), last_os_error()));
  FILE_ATTRIBUTE_TAG_INFO info{};
  const BOOL ok = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info);
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (!ok) return fail(os_error("Could not read the attributes of " + path_text(path), code));
  return info.ReparseTag;
}

}  // namespace

Result<PathAttributes> read_own_attributes(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return PathAttributes{};
    return fail(os_error("Could not read the attributes of " + path_text(path), code));
  }
  PathAttributes attributes;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    attributes.kind = PathKind::folder;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
    attributes.kind = PathKind::other;
  } else {
    attributes.kind = PathKind::file;
    attributes.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    VENDREL_TRY_ASSIGN(tag, reparse_tag(path));
    attributes.reparse = (tag & name_surrogate_bit) ? Reparse::name_surrogate : Reparse::other;
  }
  return attributes;
}

}  // namespace vendrel::platform
