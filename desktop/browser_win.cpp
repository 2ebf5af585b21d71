#include <windows.h>
#include <shellapi.h>

#include <string>

#include "desktop/browser.h"
#include "platform/os_error.h"
#include "platform/wide.h"

namespace vendrel::platform {

Status open_in_browser(std::string_view url) {
  constexpr std::string_view message = "Could not open the browser";
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return fail(Error(std::string(message)).with_cause("not a web address"));
  const std::wstring wide_url = wide_from_utf8(url);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide_url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32.
  if (result <= 32)
    return fail(os_error(std::string(message), static_cast<std::int64_t>(GetLastError())));
  return {};
}

}  // namespace vendrel::platform
