// The launcher's one monotonic clock, and the one seam of time the tests replace. A job's
// progress runs on it (the speed limit's timeline, the pause and stop polling, the back-off
// between attempts, the speed shown), and so does the engine (the 29 seconds of a game run that
// decide a rollback, the 45-second cadence of status fetches). The tests move it instead of
// waiting for half a minute, and wait for states (a worker held by a pause) instead of sleeping
// on windows.
#pragma once

#include <chrono>

namespace vendrel {

class MonotonicClock {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~MonotonicClock() = default;
  virtual Clock::time_point now() const = 0;
  // Returns at `until` or later; any thread. A caller that polls a flag sleeps in short steps.
  virtual void sleep_until(Clock::time_point until) const = 0;

  void sleep_for(Clock::duration step) const { sleep_until(now() + step); }
};

// The monotonic system clock and the thread's own sleep.
class SteadyClock final : public MonotonicClock {
 public:
  Clock::time_point now() const override;
  void sleep_until(Clock::time_point until) const override;
};

}  // namespace vendrel
