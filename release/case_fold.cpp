#include "release/case_fold.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/utf8.h"

namespace vendrel {

namespace {

struct FoldRun {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t stride;
  std::int32_t delta;
};

constexpr FoldRun fold_runs[] = {
#include "case_fold_table.inc"
};

}  // namespace

char32_t fold_case(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  auto run = std::upper_bound(std::begin(fold_runs), std::end(fold_runs), c,
                              [](char32_t v, const FoldRun& r) { return v < r.first; });
  if (run == std::begin(fold_runs)) return c;
  --run;
  if (c > run->last || (c - run->first) % run->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run->delta);
}

void append_folded_case(std::string_view text, std::string& out) {
  // The ASCII run at the start, usually the whole text, is folded eight bytes at a time: a byte
  // from 'A' to 'Z' gains 0x20, found by adding to each byte what takes 'A' and past 'Z' to its
  // high bit (no byte carries into the next, as all are below 0x80).
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  std::size_t pos = 0;
  const std::size_t base = out.size();
  out.resize(base + text.size());
  char* to = out.data() + base;
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, 8);
    if (word & high_bits) break;
    const std::uint64_t from_a = word + 0x3F3F3F3F3F3F3F3FULL;
    const std::uint64_t past_z = word + 0x2525252525252525ULL;
    word |= ((from_a ^ past_z) & high_bits) >> 2;
    std::memcpy(to + pos, &word, 8);
  }
  for (; pos < text.size(); ++pos) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) break;
    to[pos] = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
  out.resize(base + pos);
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (auto code_point = decode_code_point(text, pos))
      append_utf8(out, fold_case(*code_point));
    else
      out.push_back(text[start]);
  }
}

}  // namespace vendrel
