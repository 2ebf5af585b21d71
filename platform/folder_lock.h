// The single-instance lock of a folder (the data folder, the store folder).
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/lock.h"

namespace vendrel {

// Ensures `folder` (see ensure_folder) and locks the file ".lock" in it: opened for reading and
// writing, created if missing, never truncated, exclusively locked without waiting. A lock held
// by another process, or by another lock_folder in this one, fails with ErrorKind::
// already_running as "Vendrel is already running: <system text>". The returned FileLock is the
// lock; destroying or releasing it unlocks the folder. The ".lock" file itself is kept.
[[nodiscard]] Result<platform::FileLock> lock_folder(const std::filesystem::path& folder);

}  // namespace vendrel
