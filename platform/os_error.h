// Errors of the OS as values: the OS's own text kept as the cause, the kind decided from the
// code. Codes are errno values on POSIX and GetLastError() values on Windows.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vendrel::platform {

// The last OS error of the calling thread (errno / GetLastError()).
std::int64_t last_os_error();

// The system's own text for `code` as UTF-8, without a trailing line end.
std::string os_error_text(std::int64_t code);

// not_found for a missing file or folder, disk_full for a full volume or quota, else other.
ErrorKind os_error_kind(std::int64_t code);

// Error(message, os_error_kind(code)) with os_error_text(code) as its cause.
Error os_error(std::string message, std::int64_t code);

}  // namespace vendrel::platform
