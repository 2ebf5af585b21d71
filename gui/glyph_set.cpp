#include "gui/glyph_set.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8.h"

namespace vendrel::gui {
namespace {

struct Run {
  char32_t first;
  char32_t last;
};

// Always held: Latin with German and the typographic marks of the launcher's own texts, and the
// scripts and symbols release notes use most (Greek, Cyrillic, arrows, check marks, stars).
constexpr std::array<Run, 16> fixed_runs = {{
    {0x0020, 0x007E},  // Basic Latin
    {0x00A0, 0x017F},  // Latin-1 (umlauts, ß, ·), Latin Extended-A
    {0x0370, 0x03FF},  // Greek
    {0x0400, 0x045F},  // Cyrillic
    {0x2010, 0x2027},  // dashes, quotes, bullets, the ellipsis
    {0x2030, 0x203A},  // per mille, primes, angle quotes
    {0x20AC, 0x20AC},  // €
    {0x2122, 0x2122},  // ™
    {0x2190, 0x21FF},  // arrows
    {0x2212, 0x2212},  // minus
    {0x2264, 0x2265},  // ≤ ≥
    {0x25CF, 0x25CF},  // ●
    {0x2605, 0x2606},  // ★ ☆
    {0x2610, 0x2612},  // ballot boxes
    {0x2713, 0x2718},  // check marks and crosses
    {0xFFFD, 0xFFFD},  // the replacement mark, for what cannot be shown
}};

bool in_fixed_runs(char32_t c) {
  return std::any_of(fixed_runs.begin(), fixed_runs.end(),
                     [c](const Run& run) { return c >= run.first && c <= run.last; });
}

}  // namespace

bool GlyphSet::holds(char32_t c) const {
  return in_fixed_runs(c) || (c <= 0xFFFF && std::binary_search(added_.begin(), added_.end(),
                                                                static_cast<char16_t>(c)));
}

bool GlyphSet::add(std::string_view text) {
  std::vector<char16_t> found;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {  // the common case, and in the fixed runs
      ++pos;
      continue;
    }
    const std::optional<char32_t> c = decode_code_point(text, pos);
    if (!c || *c < 0xA0 || *c > 0xFFFF || holds(*c)) continue;
    found.push_back(static_cast<char16_t>(*c));
  }
  if (found.empty()) return false;
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<char16_t> merged;
  merged.reserve(added_.size() + found.size());
  std::merge(added_.begin(), added_.end(), found.begin(), found.end(), std::back_inserter(merged));
  added_ = std::move(merged);
  return true;
}

std::vector<std::uint16_t> GlyphSet::ranges() const {
  std::vector<Run> runs(fixed_runs.begin(), fixed_runs.end());
  for (const char16_t c : added_) runs.push_back({c, c});
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  std::vector<std::uint16_t> list;
  for (const Run& run : runs) {
    if (!list.empty() && run.first <= static_cast<char32_t>(list.back()) + 1) {
      list.back() = static_cast<std::uint16_t>(std::max<char32_t>(list.back(), run.last));
      continue;
    }
    list.push_back(static_cast<std::uint16_t>(run.first));
    list.push_back(static_cast<std::uint16_t>(run.last));
  }
  list.push_back(0);
  return list;
}

}  // namespace vendrel::gui
