/*
 * Checks wrap_text with a measure of one point per character, so widths in the table are character
 * counts.
 */
#include "gui/text_wrap.h"

#include <gtest/gtest.h>

#include <string>

namespace vendrel::gui {
namespace {

// One point per character, whatever its length in bytes.
float characters(std::string_view text) {
  float count = 0;
  for (const char byte : text)
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  return count;
}

// With width 9, "one two" fits but adding "three" makes 13; "three four" makes 10, so "three"
// stands alone; "four five" is exactly 9 and stays whole. "Größenände" is ten characters but more
// bytes, so a cut by bytes would come earlier. At width 0.5 no character fits, yet each line takes
// one.
TEST(GuiTextWrap, breaks_at_spaces_inside_long_words_and_keeps_the_texts_own_breaks) {
  struct Case {
    const char* name;
    std::string text;
    float width;
    std::string wrapped;
  } cases[] = {
      {"fits", "Could not connect", 40, "Could not connect"},
      {"exactly the width", "Could not connect", 17, "Could not connect"},
      {"at the last space that fits", "Could not connect: refused", 20,
       "Could not connect:\nrefused"},
      {"several lines", "one two three four five", 9, "one two\nthree\nfour five"},
      {"a word wider than a line", "Download error: https://localhost:8443/chunks/abcdef", 20,
       "Download error:\nhttps://localhost:84\n43/chunks/abcdef"},
      {"never inside a character", "Fehler: Größenänderung", 10, "Fehler:\nGrößenände\nrung"},
      {"own line breaks stay", "first line\nsecond line is long", 12,
       "first line\nsecond line\nis long"},
      {"empty lines stay", "a\n\nb", 5, "a\n\nb"},
      {"at least one character a line", "abc", 0.5f, "a\nb\nc"},
      {"empty", "", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrap_text(c.text, c.width, characters), c.wrapped);
  }
}

}  // namespace
}  // namespace vendrel::gui
