// clang-format off
#include <windows.h>
// clang-format on

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folders.h"

namespace vendrel::platform {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  // Not verified: a missing folder is created with its parents by whoever needs it.
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &folder);
  std::optional<std::filesystem::path> result;
  if (SUCCEEDED(hr) && folder != nullptr && *folder != L'\0')
    result = std::filesystem::path(folder);
  CoTaskMemFree(folder);
  return result;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_folder() {
  return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> home_folder() { return known_folder(FOLDERID_Profile); }

std::optional<std::filesystem::path> log_folder(std::string_view application) {
  auto folder = local_app_data_folder();
  if (!folder) return std::nullopt;
  return *folder / std::filesystem::path(std::u8string(application.begin(), application.end())) /
         "logs";
}

}  // namespace vendrel::platform
