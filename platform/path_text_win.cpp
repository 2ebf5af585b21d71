#include "platform/native_text.h"
#include "platform/path_text.h"

namespace vendrel {

// Windows paths are UTF-16 that may hold lone surrogates; each becomes U+FFFD.
std::string native_to_utf8(const std::filesystem::path& path, bool& valid) {
  valid = true;
  const std::wstring& native = path.native();
  std::string out;
  out.reserve(native.size());
  for (std::size_t i = 0; i < native.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(native[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < native.size()) {
      const char32_t low = static_cast<char16_t>(native[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      valid = false;
      append_utf8(out, replacement_character);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::optional<std::filesystem::path> path_from_utf8(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (c >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(c);
    }
  }
  return std::filesystem::path(std::move(wide));
}

}  // namespace vendrel
