// clang-format off
#include <windows.h>
// clang-format on

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folders.h"

namespace vendrel::platform {

std::optional<std::filesystem::path> local_app_data_folder() {
  // Not verified: a missing folder is created with its parents by whoever needs it.
  PWSTR folder = nullptr;
  const HRESULT hr =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder);
  std::optional<std::filesystem::path> result;
  if (SUCCEEDED(hr) && folder != nullptr && *folder != L'\0')
    result = std::filesystem::path(folder);
  CoTaskMemFree(folder);
  return result;
}

}  // namespace vendrel::platform
