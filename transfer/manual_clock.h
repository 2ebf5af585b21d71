// The clock for tests: its time moves only when the test moves it, and a thread that
// sleeps on it stays asleep until then. The test waits for the state it wants ("a worker is
// held by the pause") by counting sleeps, instead of sleeping on a window of real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "transfer/monotonic_clock.h"

namespace vendrel::testing {

class ManualClock final : public MonotonicClock {
 public:
  Clock::time_point now() const override;
  // Blocks until the time has been moved to `until`. A sleeper left alone for 60 s of real
  // time wakes anyway, so a broken test fails instead of hanging.
  void sleep_until(Clock::time_point until) const override;

  // Moves the time on and wakes the sleepers whose time has come.
  void advance(Clock::duration step);
  // Moves the time to the earliest instant a sleeper waits for (nothing when none sleeps).
  void advance_to_next_wake();

  // Sleeps begun so far, in all threads.
  std::size_t sleeps() const;
  // Waits (real time, up to 30 s) until `count` sleeps have begun and a thread sleeps now;
  // false on time-out.
  [[nodiscard]] bool wait_for_sleeps(std::size_t count) const;
  // How long each sleep asked for, in the order they began.
  std::vector<Clock::duration> requested() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  mutable std::size_t sleeps_ = 0;
  mutable std::vector<Clock::time_point> waking_;  // of the threads asleep now
  mutable std::vector<Clock::duration> requested_;
};

}  // namespace vendrel::testing
