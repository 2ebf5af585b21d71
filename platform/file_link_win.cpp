#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/file_link.h"
#include "platform/handle_win.h"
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

// Not in mingw-w64's headers.
constexpr DWORD fsctl_duplicate_extents_to_file = 0x00098344;
constexpr DWORD file_supports_block_refcounting = 0x08000000;
constexpr DWORD block_too_many_references = 347;  // ERROR_BLOCK_TOO_MANY_REFERENCES
struct DuplicateExtentsData {
  HANDLE file_handle;
  LARGE_INTEGER source_file_offset;
  LARGE_INTEGER target_file_offset;
  LARGE_INTEGER byte_count;
};
// Clones go in pieces well under the 4 GiB a single request may ask for.
constexpr std::uint64_t clone_piece_bytes = std::uint64_t{1} << 30;

// Times NTFS and ReFS keep are the system clock at the change, which moves every 15.6 ms; the
// margin covers a tick and a slow look.
constexpr std::chrono::milliseconds fine_time_resolution{50};
constexpr std::chrono::seconds coarse_time_resolution{2};

// The volume's cluster size, which every cloned range must be a multiple of.
std::uint64_t cluster_bytes(const std::filesystem::path& path) {
  wchar_t root[MAX_PATH + 1];
  if (!GetVolumePathNameW(long_path(path).c_str(), root, MAX_PATH + 1)) return 0;
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters))
    return 0;
  return std::uint64_t{sectors_per_cluster} * bytes_per_sector;
}

}  // namespace

Result<Cloned> clone_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  Handle source(CreateFileW(long_path(from).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!source.valid()) return fail(os_error("Could not open " + path_text(from), GetLastError()));
  Handle target(CreateFileW(long_path(to).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!target.valid()) return fail(os_error("Could not open " + path_text(to), GetLastError()));
  const auto give_up = [&](DWORD code) -> Result<Cloned> {
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(target.get(), FileDispositionInfo, &dispose, sizeof dispose);
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
        code == ERROR_NOT_SAME_DEVICE || code == ERROR_INVALID_PARAMETER ||
        code == block_too_many_references)
      return Cloned::unsupported;
    return fail(os_error("Could not clone " + path_text(from) + " to " + path_text(to), code));
  };
  // The new file is made first, so that a name already taken fails here as it does on every
  // volume.
  DWORD volume_flags = 0;
  if (!GetVolumeInformationByHandleW(source.get(), nullptr, 0, nullptr, nullptr, &volume_flags,
                                     nullptr, 0) ||
      !(volume_flags & file_supports_block_refcounting))
    return give_up(ERROR_NOT_SUPPORTED);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(source.get(), &size)) return give_up(GetLastError());
  const std::uint64_t cluster = cluster_bytes(from);
  if (cluster == 0) return give_up(ERROR_NOT_SUPPORTED);
  FILE_END_OF_FILE_INFO end{size};
  if (!SetFileInformationByHandle(target.get(), FileEndOfFileInfo, &end, sizeof end))
    return give_up(GetLastError());
  const auto total = static_cast<std::uint64_t>(size.QuadPart);
  // The last range may run past the end of the file to the cluster's end, as cloning asks.
  const std::uint64_t rounded = (total + cluster - 1) / cluster * cluster;
  for (std::uint64_t offset = 0; offset < rounded; offset += clone_piece_bytes) {
    DuplicateExtentsData piece{};
    piece.file_handle = source.get();
    piece.source_file_offset.QuadPart = static_cast<LONGLONG>(offset);
    piece.target_file_offset.QuadPart = static_cast<LONGLONG>(offset);
    piece.byte_count.QuadPart =
        static_cast<LONGLONG>(std::min(clone_piece_bytes, rounded - offset));
    DWORD returned = 0;
    if (!DeviceIoControl(target.get(), fsctl_duplicate_extents_to_file, &piece, sizeof piece,
                         nullptr, 0, &returned, nullptr))
      return give_up(GetLastError());
  }
  return Cloned::yes;
}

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

std::chrono::nanoseconds change_time_resolution(const std::filesystem::path& path) {
  wchar_t root[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (!GetVolumePathNameW(long_path(path).c_str(), root, MAX_PATH + 1) ||
      !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1))
    return coarse_time_resolution;
  const std::wstring_view system(name);
  if (system == L"NTFS" || system == L"ReFS") return fine_time_resolution;
  return coarse_time_resolution;
}

}  // namespace vendrel::platform
