// The launcher's log on disk: a few files of bounded size in one folder, the newest
// "launcher.log", the older ones "launcher.1.log" (the one before) up to "launcher.N.log"; the
// oldest is dropped when the newest is full. Several processes may append at once (the apply
// step and the launcher it starts): each append takes the folder's "launcher.log.lock" and
// holds it while it rotates and writes, opening and closing the file each time, so no process
// writes into a file another one has just moved aside and no record is cut by another.
//
// Blocks on the disk: call it from the log's writer thread (platform/log.h), never the window's.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace vendrel::platform {

struct LogFileLimits {
  std::uint64_t file_bytes = 1 << 20;  // a file is moved aside before a record would pass this
  int older_files = 3;                 // how many moved-aside files are kept
  // How long an append waits for another process's append to let go of the lock.
  std::chrono::milliseconds lock_wait{2000};
};

// The name of the newest log file, and of the one moved aside `age` times (age >= 1).
std::filesystem::path log_file_name(int age = 0);

// Appends `record` (whole lines) to the newest file in `folder`, which must exist, moving the
// files aside first when the record would take the newest past its limit (a record larger
// than a whole file is cut to fit). A link or anything but a file in a log file's place is
// refused, never followed. On failure the record is not written and the files are as they were
// or moved aside one step.
[[nodiscard]] Status append_log_record(const std::filesystem::path& folder, std::string_view record,
                                       const LogFileLimits& limits = {});

}  // namespace vendrel::platform
