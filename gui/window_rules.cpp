/*
 * Decides how often the window repaints, what the taskbar shows and when the window minimises,
 * restores or closes, without calling the toolkit. window_rule keeps no state: it works only if
 * minimised_by_us from one output comes back in the next input. FramePacer does keep state, a
 * countdown of short frames.
 */
#include "gui/window_rules.h"

namespace vendrel::gui {

std::chrono::milliseconds repaint_interval(Activity activity) {
  // The range test rests on the enumerators' order: a value inserted into Activity shifts which
  // ones repaint every 80 ms.
  const auto code = static_cast<int>(activity);
  if ((code >= 1 && code <= 6) || activity == Activity::moving)
    return std::chrono::milliseconds(80);
  return std::chrono::milliseconds(500);
}

platform::TaskbarProgress taskbar_progress(Activity activity, bool paused,
                                           const ProgressSnapshot& progress) {
  using platform::TaskbarState;
  switch (activity) {
    case Activity::updating_launcher:
    case Activity::installing:
    case Activity::verifying:
    case Activity::starting_game:
    case Activity::moving:
      break;
    default:
      return {};
  }
  const bool can_pause = activity != Activity::starting_game;
  if (progress.total == 0) {
    return {paused && can_pause ? TaskbarState::paused : TaskbarState::indeterminate, 0};
  }
  // Clamped, so 120 done of 100 gives 1.0; the zero total has already returned above.
  const double fraction = progress.done >= progress.total ? 1.0
                                                          : static_cast<double>(progress.done) /
                                                                static_cast<double>(progress.total);
  return {paused && can_pause ? TaskbarState::paused : TaskbarState::normal, fraction};
}

WindowRuleOutput window_rule(const WindowRuleInput& in) {
  WindowRuleOutput out;
  out.minimised_by_us = in.minimised_by_us;
  if (in.activity == Activity::game_running) {
    if (in.minimize == MinimizeSetting::on && !in.minimised_by_us) {
      out.minimise = true;
      out.minimised_by_us = true;
    }
    if (in.close_requested) {
      out.minimise = true;
      // A close during play minimises; the window then comes back when the game ends.
      out.minimised_by_us = true;
    }
    return out;
  }
  // A window the player minimised is left alone.
  if (in.minimised_by_us) {
    out.restore = true;
    out.minimised_by_us = false;
  }
  out.close = in.close_requested;
  return out;
}

std::chrono::milliseconds FramePacer::next_wait(std::chrono::milliseconds cadence) {
  // Each call uses up one settling frame; at zero the caller's cadence applies again.
  if (settle_frames_ == 0) return cadence;
  --settle_frames_;
  return std::chrono::milliseconds(16);
}

}  // namespace vendrel::gui
