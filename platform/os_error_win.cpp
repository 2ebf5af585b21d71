#include <windows.h>

#include "platform/os_error.h"
#include "platform/wide.h"

namespace vendrel::platform {

std::int64_t last_os_error() { return static_cast<std::int64_t>(GetLastError()); }

std::string os_error_text(std::int64_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(static_cast<DWORD>(code));
  return utf8_from_wide(text);
}

ErrorKind os_error_kind(std::int64_t code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ErrorKind::not_found;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::disk_full;
    default:
      return ErrorKind::other;
  }
}

}  // namespace vendrel::platform
