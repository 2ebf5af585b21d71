/*
 * Pins the layout's numbers without opening a window. One test checks how the parts of a 1024 by
 * 640 panel relate to each other, the other how the margins and the title size behave on a small
 * and on a very large panel.
 */
#include "gui/layout.h"

#include <gtest/gtest.h>

namespace vendrel::gui {
namespace {

TEST(GuiLayout, default_window_geometry) {
  const MainLayout l = main_layout({0, 0, 1024, 640});
  EXPECT_FLOAT_EQ(l.margin.x, 0.053f * 1024);
  // 0.17 * 640, which lies between the bounds of 95 and 132 and so is not clamped.
  EXPECT_FLOAT_EQ(l.margin.y, 108.8f);
  EXPECT_FLOAT_EQ(l.header_line, 47);
  EXPECT_FLOAT_EQ(l.cover.bottom, 640 - 108.8f);
  EXPECT_FLOAT_EQ(l.status_top, 640 - 108.8f - 110);
  EXPECT_FLOAT_EQ(l.main_button.width(), 238);
  EXPECT_FLOAT_EQ(l.main_button.height(), 56);
  EXPECT_FLOAT_EQ(l.main_button.left, 0.053f * 1024);
  EXPECT_FLOAT_EQ(l.offline_button.centre().x, l.main_button.right + 88);
  EXPECT_FLOAT_EQ(l.offline_button.centre().y, l.main_button.centre().y);
  EXPECT_FLOAT_EQ(l.settings_button.centre().x, 1024 - 0.053f * 1024 - 13);
  // The content is about 915 wide, and 915 - 290 is more than 428, so the cap decides.
  EXPECT_FLOAT_EQ(l.bar_right - l.bar_left, 428);
  EXPECT_FLOAT_EQ(l.notes_button.right, l.content.right);
  EXPECT_FLOAT_EQ(l.notes_button.width(), 160);
}

TEST(GuiLayout, margins_and_title_clamp_at_the_extremes) {
  struct Case {
    Rect panel;
    float margin_x, margin_y, title;
  } cases[] = {
      // Minimum window: both margins at their lower bound; title by the width rule.
      {{0, 0, 790, 528}, 41.87f, 95, 0.122f * (790 - 2 * 41.87f)},
      // Large window: both margins at their upper bound; title capped at 122.
      {{0, 0, 2400, 1400}, 80, 132, 122},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel.right);
    const MainLayout l = main_layout(c.panel);
    EXPECT_NEAR(l.margin.x, c.margin_x, 0.01f);
    EXPECT_NEAR(l.margin.y, c.margin_y, 0.01f);
    EXPECT_NEAR(l.title_size, c.title, 0.05f);
  }
}

}  // namespace
}  // namespace vendrel::gui
