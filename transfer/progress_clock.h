// The time a job's progress runs on: the speed limit's timeline, the pause and stop polling,
// the back-off between attempts and the speed shown. The one seam the transfer tests replace,
// so that they wait for states (a worker held by a pause) instead of sleeping on windows.
#pragma once

#include <chrono>

namespace vendrel {

class ProgressClock {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~ProgressClock() = default;
  virtual Clock::time_point now() const = 0;
  // Returns at `until` or later; any thread. A caller that polls a flag sleeps in short steps.
  virtual void sleep_until(Clock::time_point until) const = 0;

  void sleep_for(Clock::duration step) const { sleep_until(now() + step); }
};

// The monotonic system clock and the thread's own sleep.
class SteadyProgressClock final : public ProgressClock {
 public:
  Clock::time_point now() const override;
  void sleep_until(Clock::time_point until) const override;
};

}  // namespace vendrel
