/*
 * Builds small lists by hand and checks what a screen reader would be given. The first test covers
 * nesting by container index, the frame set when a dialog ends, rounding to whole pixels and the
 * reset between frames. The second looks up ids of differing role, state and widget, and expects a
 * widget only where a press may act.
 */
#include "gui/accessible_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vendrel::gui {
namespace {

using platform::AccessibleRole;

TEST(AccessibleList, a_dialog_holds_what_is_added_until_it_ends) {
  AccessibleList list;
  list.add("main-button", AccessibleRole::button, "Play", {10, 20, 248, 76}, 1);
  list.begin_dialog("dialog-notes", "Release notes");
  list.add("notes-text", AccessibleRole::text, "New greens", {0.4f, 0.6f, 100.2f, 20.5f});
  list.add("close", AccessibleRole::button, "Close", {5, 5, 50, 30}, 2);
  list.end_dialog({100, 80, 640, 400});
  list.add("after", AccessibleRole::text, "After", {});

  const std::vector<platform::AccessibleItem>& items = list.items();
  // Stops here on a wrong count, before the indexing below reads past the end.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].container, -1);
  EXPECT_EQ(items[1].role, AccessibleRole::dialog);
  EXPECT_EQ(items[1].name, "Release notes");
  EXPECT_EQ(items[1].container, -1);
  // 1 is the dialog's own place in the list, after the main button at 0.
  EXPECT_EQ(items[2].container, 1);
  EXPECT_EQ(items[3].container, 1);
  // The closed dialog had no outer one, so later items return to -1.
  EXPECT_EQ(items[4].container, -1);
  // The dialog's frame is known at its end; bounds cover the control in whole pixels.
  EXPECT_EQ((std::vector<int>{items[1].x, items[1].y, items[1].width, items[1].height}),
            (std::vector<int>{100, 80, 540, 320}));
  // Left 0.4 and top 0.6 go down to 0; right 100.2 and bottom 20.5 go up to 101 and 21.
  EXPECT_EQ((std::vector<int>{items[2].x, items[2].y, items[2].width, items[2].height}),
            (std::vector<int>{0, 0, 101, 21}));

  list.clear();
  EXPECT_TRUE(list.items().empty());
  list.add("next", AccessibleRole::text, "Next frame", {});
  EXPECT_EQ(list.items()[0].container, -1);
}

TEST(AccessibleList, a_press_lands_only_on_an_enabled_control_with_a_widget) {
  AccessibleList list;
  list.add("main-button", AccessibleRole::button, "Play", {}, 11);
  list.add("language-de", AccessibleRole::radio_button, "Deutsch", {}, 12);
  list.add("minimize", AccessibleRole::check_box, "Minimize while playing", {}, 13);
  list.add("download-limit", AccessibleRole::combo_box, "Download limit", {}, 14);
  list.add("check-for-updates", AccessibleRole::button, "Check for updates", {}, 15);
  list.last().enabled = false;
  // Widgets 16 and 17 are set, so only the role can refuse these two.
  list.add("title", AccessibleRole::text, "Vendrel", {}, 16);
  list.add("progress", AccessibleRole::progress_bar, "Downloading Vendrel", {}, 17);
  // Pressable and enabled: the 0 alone turns the press away.
  list.add("drawn-only", AccessibleRole::button, "Drawn", {}, 0);
  list.begin_dialog("dialog-settings", "Settings");
  list.end_dialog({});

  struct Case {
    const char* id;
    std::optional<std::uint32_t> widget;
  };
  const std::vector<Case> cases = {
      {"main-button", 11},
      {"language-de", 12},
      {"minimize", 13},
      {"download-limit", 14},
      {"check-for-updates", std::nullopt},  // greyed out: a click would do nothing
      {"title", std::nullopt},              // text is read, not pressed
      {"progress", std::nullopt},
      {"drawn-only", std::nullopt},
      {"dialog-settings", std::nullopt},
      {"pause", std::nullopt},  // not on screen any more
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the failing id in the report, since the cases share one expectation.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(list.press_target(c.id), c.widget);
  }
}

}  // namespace
}  // namespace vendrel::gui
