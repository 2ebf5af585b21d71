#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace vendrel::platform {

std::int64_t last_os_error() { return errno; }

std::string os_error_text(std::int64_t code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return text;
}

ErrorKind os_error_kind(std::int64_t code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::not_found;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::disk_full;
    default:
      return ErrorKind::other;
  }
}

}  // namespace vendrel::platform
