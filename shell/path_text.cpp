/*
 * Converts paths between their native form and UTF-8 without consulting the locale. native_to_utf8
 * puts U+FFFD in place of each fault and also reports that there was one; path_text ignores that
 * flag and suits display, while path_utf8 returns nothing, so a path it yields converts back
 * unchanged. decode_utf8 is the single judge of UTF-8 input, which lets path_from_utf8 validate
 * first and then decode without further checks.
 */
#include "shell/path_text.h"

#include <cstdint>

namespace vendrel {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that is not a surrogate; it checks neither. U+00E9 takes the
// second branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`, or returns
// nothing (advancing past one byte) for an invalid sequence.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i) {
  // Plain char may be signed, and a byte such as E9 would then be negative and pass for ASCII
  // below.
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t c = 0;
  // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is refused
  // as overlong.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  if (i + length > text.size()) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Steps over the lead byte only, so the byte that broke the sequence is decoded afresh: in
      // E2 41 the "A" survives.
      ++i;
      return std::nullopt;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // ED A0 80 gives the surrogate D800 and F4 90 80 80 gives 0x110000; both have well-formed bytes
  // but are not valid UTF-8.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += length;
  return c;
}

// Converts the native form to UTF-8; `valid` turns false at the first invalid sequence.
std::string native_to_utf8(const std::filesystem::path& path, bool& valid) {
  valid = true;
  std::string out;
#ifdef _WIN32
  {
    const std::wstring& native = path.native();
    out.reserve(native.size());
    for (std::size_t i = 0; i < native.size(); ++i) {
      const char32_t unit = static_cast<char16_t>(native[i]);
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < native.size()) {
        const char32_t low = static_cast<char16_t>(native[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // For example D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      // Reached by a low surrogate with no high one before it, or a high one at the end or not
      // followed by a low one.
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        valid = false;
        append_utf8(out, replacement);
      } else {
        append_utf8(out, unit);
      }
    }
  }
#else
  {
    const std::string& native = path.native();
    out.reserve(native.size());
    for (std::size_t i = 0; i < native.size();) {
      const std::size_t start = i;
      if (decode_utf8(native, i)) {
        out.append(native, start, i - start);
      } else {
        valid = false;
        // One mark for each skipped byte: a name ending in the cut-off sequence E2 82 shows two.
        append_utf8(out, replacement);
      }
    }
  }
#endif
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!decode_utf8(text, i)) return false;
  }
  return true;
}

std::string path_text(const std::filesystem::path& path) {
  bool valid = true;
  return native_to_utf8(path, valid);
}

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  bool valid = true;
  std::string out = native_to_utf8(path, valid);
  if (!valid) return std::nullopt;
  return out;
}

std::optional<std::filesystem::path> path_from_utf8(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
#ifdef _WIN32
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The dereference relies on the check at the top, which walked the same text with the same
    // decoder.
    const char32_t c = *decode_utf8(text, i);
    if (c >= 0x10000) {
      // The reverse of the pairing above: 0x1F600 - 0x10000 = 0xF600, whose upper bits give D83D
      // and lower ten bits DE00.
      wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(c);
    }
  }
  return std::filesystem::path(std::move(wide));
#else
  return std::filesystem::path(std::string(text));
#endif
}

}  // namespace vendrel
