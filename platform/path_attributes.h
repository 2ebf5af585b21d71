// A path's own attributes, read without following a link at the end of it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace vendrel::platform {

enum class PathKind : unsigned char { missing, file, folder, other };

// How the last component of a path is linked. Windows: the reparse-point attribute and the
// name-surrogate bit (0x20000000) of its tag (symbolic links, junctions) tell surrogate from
// other reparse points. POSIX: a symbolic link is a name surrogate; nothing else is a reparse
// point.
enum class Reparse : unsigned char { none, name_surrogate, other };

struct PathAttributes {
  PathKind kind = PathKind::missing;  // of the entry itself (a link is never followed)
  Reparse reparse = Reparse::none;
  std::uint64_t size = 0;  // of a regular file
};

// A missing path is not an error: it yields kind == missing. Any other failure to read the
// attributes is.
[[nodiscard]] Result<PathAttributes> read_own_attributes(const std::filesystem::path& path);

}  // namespace vendrel::platform
