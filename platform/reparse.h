// Refusal of linked paths. Data the launcher writes must land where the player chose, never
// where a symbolic link, junction or other reparse point sends it.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace vendrel {

// Reads the path's own attributes without following a link at its end. A missing path passes;
// any other failure to read the attributes fails. A name surrogate (symbolic link, junction)
// fails with "Linked path: <path>", any other reparse point with "Reparse point: <path>" (the
// path as UTF-8 text). Only the last component is examined.
[[nodiscard]] Status refuse_reparse(const std::filesystem::path& path);

}  // namespace vendrel
