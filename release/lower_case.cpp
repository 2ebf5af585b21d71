/*
 * Lower-cases UTF-8 text one code point at a time and appends it to a caller's string. ASCII is
 * handled by arithmetic, other code points through a table of runs searched by their first member.
 * Bytes that are not well-formed UTF-8 pass through unchanged, so no input is refused.
 */
#include "release/lower_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace vendrel {

namespace {

// Covers the code points first, first + stride and so on up to last, each mapped by adding delta.
struct LowerRun {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t stride;
  std::int32_t delta;
};

constexpr LowerRun lower_runs[] = {
#include "lower_case_table.inc"
};

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Length of the well-formed sequence at text[pos], or 0.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
  // Four bytes are the longest UTF-8 sequence. The window may cut a following character short,
  // which is harmless: only the valid bytes before the cut need to cover the first sequence.
  std::size_t end = std::min(text.size(), pos + 4);
  std::size_t bad = find_invalid_utf8(text.substr(pos, end - pos));
  std::size_t available = bad == utf8_valid ? end - pos : bad;
  if (available == 0) return 0;
  auto c = static_cast<unsigned char>(text[pos]);
  std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  return length <= available ? length : 0;
}

}  // namespace

char32_t simple_lower_case(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Finds the first run starting past c, so the one before it is the only candidate. This needs
  // the table sorted by first, without overlaps.
  auto run = std::upper_bound(std::begin(lower_runs), std::end(lower_runs), c,
                              [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (run == std::begin(lower_runs)) return c;
  --run;
  // With stride 2, a code point at an odd distance from first is not in the run and stays as it
  // is.
  if (c > run->last || (c - run->first) % run->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run->delta);
}

void append_lower_case(std::string_view text, std::string& out) {
  // The ASCII run at the start, usually the whole text, goes in without growing per byte.
  std::size_t pos = 0;
  std::size_t base = out.size();
  // May reallocate, so `text` must not be a view into `out`.
  out.resize(base + text.size());
  char* to = out.data() + base;
  for (; pos < text.size(); ++pos) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) break;
    to[pos] = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
  // Drops the room reserved for bytes after the ASCII run; the rest is appended, as a lower-case
  // form may differ in length.
  out.resize(base + pos);
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c));
      ++pos;
      continue;
    }
    std::size_t length = sequence_length(text, pos);
    if (length == 0) {
      out.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    std::size_t at = pos;
    append_utf8(simple_lower_case(next_code_point(text, at)), out);
    pos += length;
  }
}

}  // namespace vendrel
