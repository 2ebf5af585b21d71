// clang-format off
#include <windows.h>
// clang-format on

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folders.h"

namespace vendrel::platform {

std::optional<std::filesystem::path> local_app_data_folder() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::filesystem::path> result;
  if (SUCCEEDED(hr) && folder != nullptr && *folder != L'\0')
    result = std::filesystem::path(folder);
  CoTaskMemFree(folder);
  return result;
}

}  // namespace vendrel::platform
