/*
 * Validates, decodes and encodes UTF-8. Validation alternates two steps: skip_ascii runs over
 * plain bytes in blocks, and sequence_length judges the sequence at which it stopped.
 * decode_code_point asks the same judge before it hands over to next_code_point, which reads a
 * sequence without checking it.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vendrel {

namespace {

// The top bit of each of eight bytes, so the test works in either byte order.
constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

// Length of the ASCII run that starts at `pos`, in whole blocks where possible: 64 bytes at a
// time with SSE2 (every x86-64 processor has it), else words.
std::size_t skip_ascii(const unsigned char* p, std::size_t pos, std::size_t n) {
#if defined(__SSE2__)
  while (pos + 64 <= n) {
    const auto* block = reinterpret_cast<const __m128i*>(p + pos);
    // A top bit set in one of the 64 bytes survives the ORs, so a single test covers the block. It
    // does not tell where the byte is; the 16-byte loop finds that.
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                     _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
    pos += 64;
  }
  while (pos + 16 <= n) {
    const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos)));
    // Bit k of the mask belongs to byte k: a mask of 0x0008 has three trailing zeros, so the first
    // byte that is not ASCII is at pos + 3.
    if (high != 0)
      return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    pos += 16;
  }
#endif
  while (pos + 8 <= n) {
    std::uint64_t word;
    // Copied, because p + pos need not be aligned for a 64-bit read.
    std::memcpy(&word, p + pos, 8);
    if (word & high_bits) break;
    pos += 8;
  }
  while (pos < n && p[pos] < 0x80) ++pos;
  // This is an offset from p, not a count from `pos`, so callers can assign it straight back to
  // their position.
  return pos;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed sequence that starts at p[pos] (not ASCII), or 0. The second
// byte's range excludes overlong forms, surrogates and values past U+10FFFF.
std::size_t sequence_length(const unsigned char* p, std::size_t pos, std::size_t n) {
  unsigned char c = p[pos];
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out, as they could only begin two-byte forms of values below 0x80.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a text cut off
  // inside a sequence.
  if (pos + length > n) return 0;
  if (p[pos + 1] < low || p[pos + 1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!is_continuation(p[pos + k])) return 0;
  }
  return length;
}

}  // namespace

bool is_ascii(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  return skip_ascii(p, 0, text.size()) == text.size();
}

std::size_t find_invalid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::size_t pos = 0;
  while (true) {
    pos = skip_ascii(p, pos, n);
    if (pos >= n) return utf8_valid;
    std::size_t length = sequence_length(p, pos, n);
    if (length == 0) return pos;
    pos += length;
  }
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // Keeps the lead byte's payload. For E2 80 A6 the mask is 0x7F >> 3 = 0x0F, which leaves 2; the
  // loop then makes 0x80 and 0x2026.
  char32_t value = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    value = value << 6 | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  pos += length;
  return value;
}

std::optional<char32_t> decode_code_point(std::string_view text, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Reads at once, so `pos` must be less than text.size().
  if (p[pos] < 0x80) return p[pos++];
  if (sequence_length(p, pos, text.size()) == 0) {
    ++pos;
    return std::nullopt;
  }
  return next_code_point(text, pos);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // For 0xE9 the two bytes are 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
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

}  // namespace vendrel
