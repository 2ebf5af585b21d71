#include <windows.h>

#include "platform/file_link.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {

namespace {

// 100-nanosecond ticks since 1601 to nanoseconds since 1970.
std::int64_t unix_nanoseconds(std::int64_t ticks) {
  constexpr std::int64_t ticks_1601_to_1970 = 116444736000000000;
  return (ticks - ticks_1601_to_1970) * 100;
}

std::int64_t ticks_of(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

}  // namespace

Result<Linked> link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (CreateHardLinkW(long_path(to).c_str(), long_path(from).c_str(), nullptr)) return Linked::yes;
  const DWORD code = GetLastError();
  // FAT and exFAT answer ERROR_INVALID_FUNCTION or ERROR_NOT_SUPPORTED; another volume
  // ERROR_NOT_SAME_DEVICE; a file with 1023 names ERROR_TOO_MANY_LINKS.
  if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
      code == ERROR_NOT_SAME_DEVICE || code == ERROR_TOO_MANY_LINKS ||
      code == ERROR_CALL_NOT_IMPLEMENTED)
    return Linked::unsupported;
  return fail(os_error("Could not link " + path_text(to) + " to " + path_text(from), code));
}

Result<FileIdentity> identify_file(const std::filesystem::path& path) {
  // The entry itself, never what a reparse point leads to; attributes only, so a file the game
  // holds open for writing can still be looked at.
  HANDLE handle = CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return fail(os_error("Could not read the attributes of " + path_text(path), GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(handle, &info);
  const DWORD code = GetLastError();
  FILE_BASIC_INFO basic{};
  const BOOL basic_ok =
      ok && GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(handle);
  if (!ok) return fail(os_error("Could not read the attributes of " + path_text(path), code));
  if (info.dwFileAttributes &
      (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return fail("Expected a file: " + path_text(path));
  FileIdentity identity;
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity.modified_ns = unix_nanoseconds(ticks_of(info.ftLastWriteTime));
  identity.changed_ns = basic_ok ? unix_nanoseconds(basic.ChangeTime.QuadPart) : 0;
  identity.volume = info.dwVolumeSerialNumber;
  identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.links = info.nNumberOfLinks;
  return identity;
}

}  // namespace vendrel::platform
