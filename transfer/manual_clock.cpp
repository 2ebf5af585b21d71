/*
 * Keeps a settable time, the pending wake times and a log of sleeps under one mutex. One condition
 * variable serves both directions: sleepers announce themselves on it, and moving the time wakes
 * them through it.
 */
#include "transfer/manual_clock.h"

#include <algorithm>

namespace vendrel::testing {

namespace {
constexpr auto forgotten_sleeper = std::chrono::seconds(60);
constexpr auto longest_wait = std::chrono::seconds(30);
}  // namespace

MonotonicClock::Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep_until(Clock::time_point until) const {
  std::unique_lock lock(mutex_);
  ++sleeps_;
  requested_.push_back(until - now_);
  waking_.push_back(until);
  changed_.notify_all();
  changed_.wait_for(lock, forgotten_sleeper, [&] { return now_ >= until; });
  // Sleepers may share a wake time; each removes just one equal entry, so the others stay listed.
  waking_.erase(std::find(waking_.begin(), waking_.end(), until));
  changed_.notify_all();
}

void ManualClock::advance(Clock::duration step) {
  std::lock_guard lock(mutex_);
  now_ += step;
  changed_.notify_all();
}

void ManualClock::advance_to_next_wake() {
  std::lock_guard lock(mutex_);
  if (waking_.empty()) return;
  // A due sleeper may still be listed, so the maximum keeps time from going back.
  now_ = std::max(now_, *std::min_element(waking_.begin(), waking_.end()));
  changed_.notify_all();
}

std::size_t ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

bool ManualClock::wait_for_sleeps(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, longest_wait, [&] {
    // A sleeper already due but not yet running again does not count as held.
    return sleeps_ >= count && std::any_of(waking_.begin(), waking_.end(),
                                           [&](Clock::time_point at) { return at > now_; });
  });
}

std::vector<MonotonicClock::Clock::duration> ManualClock::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

}  // namespace vendrel::testing
