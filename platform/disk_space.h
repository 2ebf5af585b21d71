#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace vendrel::platform {

// Bytes available to this user on the volume holding `path` (GetDiskFreeSpaceExW /
// statvfs f_bavail * f_frsize).
[[nodiscard]] Result<std::uint64_t> free_space(const std::filesystem::path& path);

}  // namespace vendrel::platform
