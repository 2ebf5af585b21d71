#include "gui/window_rules.h"

namespace vendrel::gui {

std::chrono::milliseconds repaint_interval(Activity activity) {
  const auto code = static_cast<int>(activity);
  if (code >= 1 && code <= 6) return std::chrono::milliseconds(80);
  return std::chrono::milliseconds(500);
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
  if (in.minimised_by_us) {
    out.restore = true;
    out.minimised_by_us = false;
  }
  out.close = in.close_requested;
  return out;
}

std::chrono::milliseconds FramePacer::next_wait(std::chrono::milliseconds cadence) {
  if (settle_frames_ == 0) return cadence;
  --settle_frames_;
  return std::chrono::milliseconds(16);
}

}  // namespace vendrel::gui
