// Which characters the window's faces hold. The launcher's own texts and the common scripts and
// symbols are always there; any other character is added once a text brings it (release notes,
// an error message, a folder name), so that every text the service or the system sends can be
// read without baking whole scripts (CJK alone has tens of thousands of characters) at every
// size. Plain values, no toolkit: the window rebuilds its faces when the set grows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vendrel::gui {

class GlyphSet {
 public:
  // Adds the characters of `text` (UTF-8) that the set lacks; returns whether there were any.
  // Ill-formed bytes, control characters and characters beyond the toolkit's 16-bit range are
  // skipped: they show as the replacement mark.
  bool add(std::string_view text);

  bool holds(char32_t c) const;

  // The added characters beyond the fixed ranges, in order.
  const std::vector<char16_t>& added() const { return added_; }

  // The toolkit's range list: the first and the last character of each run, ending in 0.
  std::vector<std::uint16_t> ranges() const;

 private:
  std::vector<char16_t> added_;  // sorted, none inside the fixed ranges
};

}  // namespace vendrel::gui
