// Checks that every file of a build matches its package: size first, then the SHA-256 of the
// content. Never changes a file. Files the package does not list are ignored.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "release/records.h"
#include "transfer/job_progress.h"

namespace vendrel {

// Resets the progress to phase 3 with total = sum of item sizes. The first failure in package
// order is returned as "Damaged file: PATH" over "Size mismatch", "File checksum mismatch",
// "Stopped" or the file error. Several files are hashed at once; the result is the one a
// file-by-file check in package order would give.
[[nodiscard]] Status verify_build(const std::filesystem::path& build_folder, const Package& package,
                                  JobProgress& progress);

}  // namespace vendrel
