#include <windows.h>
#include <shellapi.h>

#include <string>

#include "desktop/folder_open.h"
#include "platform/os_error.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"

namespace vendrel::platform {

Status open_folder(const std::filesystem::path& folder) {
  constexpr std::string_view message = "Could not open the folder";
  auto attributes = read_own_attributes(folder);
  if (!attributes) return fail(std::move(attributes).error().context(std::string(message)));
  if (attributes->kind != PathKind::folder || attributes->reparse != Reparse::none ||
      !folder.is_absolute())
    return fail(Error(std::string(message)).with_cause("not a folder: " + path_text(folder)));
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", folder.native().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32.
  if (result <= 32)
    return fail(os_error(std::string(message), static_cast<std::int64_t>(GetLastError())));
  return {};
}

}  // namespace vendrel::platform
