#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace vendrel {

// Reads a whole file of at most `cap` bytes. Refuses linked paths and reparse points (see
// refuse_reparse); a missing file fails with ErrorKind::not_found; a file longer than `cap`
// fails with "Oversized file" after reading no more than cap + 1 bytes, however large it is; a
// pipe or device fails with "Expected a file". Blocks on the disk: not for the window thread.
[[nodiscard]] Result<std::string> read_capped(const std::filesystem::path& path, std::size_t cap);

}  // namespace vendrel
