// clang-format off
#include <windows.h>
// clang-format on

#include <system_error>
#include <vector>

#include "platform/installed_entry.h"
#include "platform/os_error.h"
#include "platform/wide.h"

namespace vendrel::platform {

namespace {

constexpr wchar_t entry_key[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VendrelLauncher";

// A string value of the open key; nothing when it is absent or not a string.
std::optional<std::wstring> string_value(HKEY key, const wchar_t* name) {
  // Asks for type and size first, without a buffer, so that a value of another type is turned away
  // before anything is read.
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  // `bytes` counts bytes, not characters, and a registry string may be stored without its ending
  // NUL. The extra zeroed element ends the text in that case: 10 bytes give 5 + 1 elements.
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // Copies up to the first NUL, so a stored terminator does not become part of the value.
  std::wstring value(text.data());
  return value;
}

// Closes the key on every return path; the handle stays null when there was nothing to open.
struct Key {
  HKEY handle = nullptr;
  ~Key() {
    if (handle != nullptr) RegCloseKey(handle);
  }
};

}  // namespace

Status record_installed_version(const std::filesystem::path& launcher_folder,
                                std::string_view version) {
  Key key;
  const LSTATUS opened =
      RegOpenKeyExW(HKEY_CURRENT_USER, entry_key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key.handle);
  if (opened == ERROR_FILE_NOT_FOUND) return {};
  if (opened != ERROR_SUCCESS)
    return fail(os_error("Could not open the installed-apps entry", opened));
  const auto location = string_value(key.handle, L"InstallLocation");
  std::error_code code;
  // Compares the folders themselves, not their spelling, so another case or a trailing separator
  // still matches. With `code` passed, a folder that can't be examined gives false instead of
  // throwing, and the entry stays as it is.
  if (!location ||
      !std::filesystem::equivalent(std::filesystem::path(*location), launcher_folder, code))
    return {};
  const std::wstring text = wide_from_utf8(version);
  // The size is in bytes and includes the ending NUL: "1.2.3" is stored as (5 + 1) * 2 = 12 bytes.
  const LSTATUS set = RegSetValueExW(key.handle, L"DisplayVersion", 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (set != ERROR_SUCCESS)
    return fail(
        os_error("Could not record the launcher's version in the installed-apps entry", set));
  return {};
}

std::optional<std::string> installed_version() {
  Key key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, entry_key, 0, KEY_QUERY_VALUE, &key.handle) != ERROR_SUCCESS)
    return std::nullopt;
  auto value = string_value(key.handle, L"DisplayVersion");
  if (!value) return std::nullopt;
  return utf8_from_wide(*value);
}

}  // namespace vendrel::platform
