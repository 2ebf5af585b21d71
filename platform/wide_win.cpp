/*
 * Converts in two calls each way: the first, without an output buffer, returns the length needed,
 * and the second fills a string of that length.
 */
#include <windows.h>

#include "platform/wide.h"

namespace vendrel::platform {

std::string utf8_from_wide(std::wstring_view wide) {
  // The Win32 call treats a length of 0 as an error, so empty text is answered beforehand.
  if (wide.empty()) return {};
  // The explicit length lets the view lack a terminator and keeps one out of the result.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // A size of 0 means the call failed; the result is then an empty string.
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace vendrel::platform
