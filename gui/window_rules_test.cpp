/*
 * Pins down the window's timing and state decisions by calling them directly with made-up inputs,
 * so no window or toolkit context is needed. The rule functions take their whole state as
 * arguments and are tested one call per case, mostly from tables. The pacer keeps a count between
 * calls, so its test depends on the order of the calls. SCOPED_TRACE names the failing row or
 * step, since the expectations in a loop share the same source lines.
 */
#include "gui/window_rules.h"

#include <gtest/gtest.h>

namespace vendrel::gui {
namespace {

TEST(GuiWindowRules, repaint_fast_only_while_a_job_runs) {
  // Goes by the numeric values of Activity: 1 to 6 must give 80 ms, 0 and 7 must give 500.
  // Reordering the enumerators or adding one among them changes what this loop checks.
  for (int code = 0; code <= 7; ++code) {
    SCOPED_TRACE(code);
    const auto expected = (code >= 1 && code <= 6) ? 80 : 500;
    EXPECT_EQ(repaint_interval(static_cast<Activity>(code)).count(), expected);
  }
}

TEST(GuiWindowRules, input_is_drawn_at_once_for_a_few_frames_then_the_cadence_holds) {
  FramePacer pacer;
  const std::chrono::milliseconds cadence{500};
  // A new pacer has no settle frames left, so the first wait is already the full cadence.
  EXPECT_EQ(pacer.next_wait(cadence), cadence);
  pacer.input_arrived();
  // Repeats the pacer's private settle_frame_count; the two must change together.
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(pacer.next_wait(cadence), std::chrono::milliseconds(16));
  }
  EXPECT_EQ(pacer.next_wait(cadence), cadence);
}

TEST(GuiWindowRules, the_task_bar_shows_the_progress_bar_of_the_screen) {
  using platform::TaskbarState;
  struct Case {
    const char* name;
    Activity activity;
    bool paused;
    std::uint64_t done;
    std::uint64_t total;
    TaskbarState state;
    // Stays within 0 to 1: 9 done of 5 gives 1.0, not 1.8. With a total of 0 it is 0, and paused
    // then wins over indeterminate.
    double fraction;
  } cases[] = {
      {"idle", Activity::idle, false, 0, 0, TaskbarState::none, 0},
      {"checking", Activity::checking, false, 0, 0, TaskbarState::none, 0},
      {"uninstalling", Activity::uninstalling, false, 0, 0, TaskbarState::none, 0},
      {"game running", Activity::game_running, false, 0, 0, TaskbarState::none, 0},
      {"installing", Activity::installing, false, 25, 100, TaskbarState::normal, 0.25},
      {"paused", Activity::installing, true, 50, 100, TaskbarState::paused, 0.5},
      {"no total yet", Activity::installing, false, 0, 0, TaskbarState::indeterminate, 0},
      {"no total yet, paused", Activity::verifying, true, 0, 0, TaskbarState::paused, 0},
      {"updating the launcher", Activity::updating_launcher, false, 1, 4, TaskbarState::normal,
       0.25},
      {"done beyond the total", Activity::verifying, false, 9, 5, TaskbarState::normal, 1.0},
      {"checking before the game", Activity::starting_game, false, 3, 4, TaskbarState::normal,
       0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::TaskbarProgress shown =
        taskbar_progress(c.activity, c.paused, {.total = c.total, .done = c.done});
    EXPECT_EQ(shown.state, c.state);
    EXPECT_DOUBLE_EQ(shown.fraction, c.fraction);
  }
}

TEST(GuiWindowRules, minimise_for_the_game_and_come_back) {
  struct Case {
    const char* name;
    // Filled by position, as are the four flags below, so reordering either struct's bools still
    // compiles but changes what the rows mean.
    WindowRuleInput in;
    bool minimise, restore, close, by_us;
  } cases[] = {
      {"game starts, setting on",
       {Activity::game_running, MinimizeSetting::on, false, false},
       true,
       false,
       false,
       true},
      {"already minimised",
       {Activity::game_running, MinimizeSetting::on, true, false},
       false,
       false,
       false,
       true},
      {"setting off leaves the window",
       {Activity::game_running, MinimizeSetting::off, false, false},
       false,
       false,
       false,
       false},
      {"close during play minimises",
       {Activity::game_running, MinimizeSetting::off, false, true},
       true,
       false,
       false,
       true},
      {"game over restores",
       {Activity::idle, MinimizeSetting::on, true, false},
       false,
       true,
       false,
       false},
      {"close when idle closes",
       {Activity::idle, MinimizeSetting::on, false, true},
       false,
       false,
       true,
       false},
      {"close while installing closes",
       {Activity::installing, MinimizeSetting::on, false, true},
       false,
       false,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowRuleOutput out = window_rule(c.in);
    EXPECT_EQ(out.minimise, c.minimise);
    EXPECT_EQ(out.restore, c.restore);
    EXPECT_EQ(out.close, c.close);
    // The caller passes this flag back in on the next frame. A close during play sets it even with
    // the setting off, so that window is restored after the game too.
    EXPECT_EQ(out.minimised_by_us, c.by_us);
  }
}

}  // namespace
}  // namespace vendrel::gui
