// Checks that every file of a build matches its package: size first, then the SHA-256 of the
// content. Never changes a file. Files the package does not list are ignored.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.h"
#include "platform/file_link.h"
#include "release/records.h"
#include "transfer/job_progress.h"

namespace vendrel {

// Resets the progress to phase 3 with total = sum of item sizes. The first failure in package
// order is returned as "Damaged file: PATH" over "Size mismatch", "File checksum mismatch",
// "Stopped" or the file error. Several files are hashed at once; the result is the one a
// file-by-file check in package order would give.
[[nodiscard]] Status verify_build(const std::filesystem::path& build_folder, const Package& package,
                                  JobProgress& progress);

// Whether a file that looks exactly as it did when its content last hashed right is read again.
enum class Rehash : unsigned char {
  every_file,     // install, the player's check, rollback: every byte is read
  changed_files,  // before Play: a file whose identity still matches its record is not read
};

// What one verification knows of each file of the package, in package order. Sized by
// verify_build to the package when it is not already.
struct VerifyLog {
  // Set for a file that hashed right. On the way in, a file already set is taken as good
  // without reading it: for a second pass of the same job after one file was rewritten.
  std::vector<char> good;
  // The file's identity when its content last hashed right. On the way in, what Rehash::
  // changed_files compares with; on the way out, what this pass saw, or nothing for a file
  // that changed too recently to tell a later write apart from it (the volume's clock is
  // coarse), or that did not hash right.
  std::vector<std::optional<platform::FileIdentity>> seen;
  // How long after its last change a file's identity is trusted to tell a later write apart:
  // well above the coarsest clock tick of a volume's times (NTFS and Linux about 16 ms, FAT 2 s).
  std::chrono::nanoseconds settle_time = std::chrono::seconds(2);
};

// verify_build that keeps the log above.
[[nodiscard]] Status verify_build(const std::filesystem::path& build_folder, const Package& package,
                                  JobProgress& progress, VerifyLog& log, Rehash rehash);

}  // namespace vendrel
