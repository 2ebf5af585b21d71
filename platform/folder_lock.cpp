#include "platform/folder_lock.h"

#include "platform/ensure_folder.h"
#include "platform/reparse.h"

namespace vendrel {

Result<platform::FileLock> lock_folder(const std::filesystem::path& folder) {
  VENDREL_TRY(ensure_folder(folder));
  const std::filesystem::path lock_path = folder / ".lock";
  // A link in place of the lock file could make two launchers lock two different files.
  VENDREL_TRY(refuse_reparse(lock_path));
  auto lock = platform::lock_file(lock_path);
  if (!lock && lock.error().is(ErrorKind::already_running))
    return fail(std::move(lock).error().context("Vendrel is already running"));
  return lock;
}

}  // namespace vendrel
