/*
 * Checks how the set grows from texts and the range list built from it. The first test feeds its
 * texts to one set in turn, so a case depends on what the cases before it added. The second takes
 * the list of a fresh set as a baseline, adds three characters and a joining one, then looks for
 * the runs that must appear and counts the entries.
 */
#include "gui/glyph_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vendrel::gui {
namespace {

TEST(GuiGlyphSet, texts_add_exactly_the_characters_the_fixed_ranges_lack) {
  struct Case {
    const char* name;
    std::string text;
    bool grows;
    std::u16string added;
  } cases[] = {
      {"English and German", "Größere Grüns – “neu” … · ’", false, u""},
      {"Greek, Cyrillic, arrows and check marks", "Faster greens → new pins ✓ Ωmega Привет", false,
       u""},
      {"Japanese", "日本の新しいコース", true, u"いしのコース新日本"},
      {"again: nothing new", "日本", false, u""},
      {"Korean and Chinese", "새 코스 新", true, u""},
      {"ill-formed bytes and controls are skipped", "\xff\xfe\x80 \xc2\x85 ok", false, u""},
      {"beyond 16 bits is skipped", "golf \xf0\x9f\x8f\x8c", false, u""},
  };
  // Shared by the cases, so their order matters: "日本" adds nothing only because the Japanese case
  // has already brought both characters.
  GlyphSet set;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<char16_t> before = set.added();
    EXPECT_EQ(set.add(c.text), c.grows);
    // An empty `added` in a case that grows leaves the contents unchecked; only the growth counts
    // there.
    if (!c.added.empty()) {
      std::u16string added(set.added().begin(), set.added().end());
      std::u16string expected = c.added;
      // The table gives the characters in any order, while the set keeps them sorted by code.
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(added, expected);
    }
    if (!c.grows) {
      EXPECT_EQ(set.added(), before);
    }
  }
  EXPECT_TRUE(set.holds(U'日'));
  EXPECT_TRUE(set.holds(U'새'));
  EXPECT_TRUE(set.holds(U'Ω'));
  EXPECT_FALSE(set.holds(U'中'));
  EXPECT_FALSE(set.holds(0x1F3CC));
}

TEST(GuiGlyphSet, ranges_list_runs_in_order_and_join_neighbours) {
  GlyphSet set;
  const std::vector<std::uint16_t> fixed = set.ranges();
  ASSERT_GE(fixed.size(), 3u);
  EXPECT_EQ(fixed[0], 0x20);
  EXPECT_EQ(fixed.back(), 0);
  for (std::size_t i = 0; i + 1 < fixed.size(); i += 2) {
    EXPECT_LE(fixed[i], fixed[i + 1]) << i;
    if (i >= 2) {
      EXPECT_LT(fixed[i - 1] + 1, fixed[i]) << "runs that touch are joined: " << i;
    }
  }

  // U+0460 sits right after the fixed Greek and Cyrillic run, U+4E2D and U+4E2E next to each
  // other.
  set.add("\xd1\xa0 中丮 日");
  const std::vector<std::uint16_t> grown = set.ranges();
  const auto has_run = [&](std::uint16_t first, std::uint16_t last) {
    // Steps through pairs; the bound leaves out the closing 0, which has no partner.
    for (std::size_t i = 0; i + 1 < grown.size(); i += 2)
      if (grown[i] == first && grown[i + 1] == last) return true;
    return false;
  };
  EXPECT_TRUE(has_run(0x0370, 0x0460));
  EXPECT_TRUE(has_run(0x4E2D, 0x4E2E));
  EXPECT_TRUE(has_run(0x65E5, 0x65E5));
  // U+0460 only lengthens a run, while U+4E2D to U+4E2E and U+65E5 are one new pair each: four
  // entries more.
  EXPECT_EQ(grown.size(), fixed.size() + 4);
}

}  // namespace
}  // namespace vendrel::gui
