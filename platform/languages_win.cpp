#include <windows.h>

#include "platform/languages.h"
#include "platform/wide.h"

namespace vendrel::platform {

std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> languages;
  ULONG count = 0;
  ULONG size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
    return languages;
  std::wstring buffer(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size))
    return languages;
  // A list of names, each ended by a NUL, the whole ended by one more.
  std::size_t start = 0;
  while (start < buffer.size() && buffer[start] != L'\0') {
    const std::size_t end = buffer.find(L'\0', start);
    languages.push_back(utf8_from_wide(std::wstring_view(buffer).substr(start, end - start)));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return languages;
}

}  // namespace vendrel::platform
