// The frame loop's decisions that do not need a window: when to repaint, and when the window
// minimises itself for the game and comes back.
#pragma once

#include <chrono>

#include "desktop/taskbar_progress.h"
#include "engine/engine_event.h"
#include "transfer/job_progress.h"

namespace vendrel::gui {

// 80 ms while a job runs (checking up to starting the game), 500 ms otherwise. Input wakes the
// loop at once in either case.
std::chrono::milliseconds repaint_interval(Activity activity);

// How long the frame loop may sleep before its next frame. The toolkit settles what input
// changed over a few frames (a dialog sizes itself on its second frame): those are drawn at
// once, then the loop falls back to the cadence.
class FramePacer {
 public:
  void input_arrived() { settle_frames_ = settle_frame_count; }
  std::chrono::milliseconds next_wait(std::chrono::milliseconds cadence);

 private:
  static constexpr int settle_frame_count = 3;
  int settle_frames_ = 0;
};

// What the task bar's button shows: while the screen shows a progress bar (the launcher's
// update, an install or update, a verify, the check before the game starts), its fraction,
// in the paused look while paused, and the busy look while the total is not known yet;
// nothing otherwise.
platform::TaskbarProgress taskbar_progress(Activity activity, bool paused,
                                           const ProgressSnapshot& progress);

enum class MinimizeSetting : unsigned char { off, on };

struct WindowRuleInput {
  Activity activity = Activity::idle;
  MinimizeSetting minimize = MinimizeSetting::on;
  bool minimised_by_us = false;  // the window minimised itself for the running game
  bool close_requested = false;  // the player asked to close the window this frame
};

struct WindowRuleOutput {
  bool minimise = false;         // minimise now
  bool restore = false;          // restore now
  bool close = false;            // let the window close
  bool minimised_by_us = false;  // the flag for the next frame
};

// While the game runs: minimise once when the setting is on, and turn a close request into a
// minimise. Afterwards restore a window this rule minimised.
WindowRuleOutput window_rule(const WindowRuleInput& input);

}  // namespace vendrel::gui
