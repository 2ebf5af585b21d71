/*
 * Joins a fixed folder name to the system's per-user base and returns the path only once
 * ensure_folder has succeeded.
 */
#include "shell/data_folder.h"

#include "platform/ensure_folder.h"
#include "platform/known_folders.h"

namespace vendrel {

Result<std::filesystem::path> prepare_data_folder() {
  const auto base = platform::local_app_data_folder();
  if (!base) return fail("No app data folder");
  std::filesystem::path folder = *base / "VendrelLauncher";
  VENDREL_TRY(ensure_folder(folder));
  return folder;
}

}  // namespace vendrel
