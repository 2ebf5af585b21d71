/*
 * Decides when the next release check is due from three inputs: a check starting, a check ending,
 * and each status answer. An ended check sets the next steady look and, if the service was
 * unreachable, arms a recovery that a returning status then makes due. Starting a check clears
 * both. Nothing here locks, so calls must not overlap.
 */
#include "engine/check_schedule.h"

#include <algorithm>

namespace vendrel {
namespace {

// `base` doubled `times` times, but never past `cap`.
template <class Duration, class Cap>
std::chrono::milliseconds doubled(Duration base, int times, Cap cap) {
  std::chrono::milliseconds delay = base;
  // Stops at the cap before doubling further, so a large count cannot overflow: 15 minutes with 6
  // doublings reaches 4 hours after 4.
  for (int i = 0; i < times && delay < cap; ++i) delay *= 2;
  return std::min<std::chrono::milliseconds>(delay, cap);
}

}  // namespace

void CheckSchedule::check_ended(TimePoint now, CheckOutcome outcome, double jitter) {
  running_ = false;
  const bool was_recovery = last_was_recovery_;
  last_was_recovery_ = false;
  if (outcome == CheckOutcome::answered) {
    failed_looks_ = 0;
    failed_recoveries_ = 0;
    armed_ = false;
    recovery_due_ = false;
  } else if (failed_looks_ < 16) {
    ++failed_looks_;
  }
  const std::chrono::milliseconds delay = doubled(interval, failed_looks_, longest_interval);
  jitter = std::clamp(jitter, 0.0, 1.0);
  // The jitter goes on top of the capped delay, so 4 hours can become up to 5.
  next_look_ =
      now + delay + std::chrono::duration_cast<std::chrono::milliseconds>(delay * (jitter / 4));

  if (outcome == CheckOutcome::unreachable) {
    if (was_recovery && failed_recoveries_ < 16) ++failed_recoveries_;
    armed_ = true;
    // Lost already: its return is the recovery.
    status_lost_ = !status_present_;
    recovery_due_ = false;
    recovery_not_before_ =
        now + doubled(first_recovery_delay, failed_recoveries_, longest_recovery_delay);
  } else if (outcome == CheckOutcome::refused) {
    // The network was there; its return would not change the answer.
    armed_ = false;
    recovery_due_ = false;
  }
}

void CheckSchedule::check_started() {
  running_ = true;
  // Read before the reset below, so check_ended can tell whether a failure should lengthen the
  // recovery delay.
  last_was_recovery_ = recovery_due_;
  recovery_due_ = false;
  armed_ = false;
  status_lost_ = false;
  next_look_.reset();
}

void CheckSchedule::status_seen(bool present) {
  if (!present) {
    status_present_ = false;
    if (armed_) status_lost_ = true;
    return;
  }
  const bool came_back = !status_present_;
  status_present_ = true;
  if (armed_ && status_lost_ && came_back) {
    // Once per return: the next one needs another loss first.
    recovery_due_ = true;
    armed_ = false;
    status_lost_ = false;
  }
}

bool CheckSchedule::due(TimePoint now) const {
  if (running_) return false;
  if (recovery_due_ && now >= recovery_not_before_) return true;
  return next_look_ && now >= *next_look_;
}

}  // namespace vendrel
