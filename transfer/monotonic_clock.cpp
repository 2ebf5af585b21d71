/*
 * Reads the steady clock and blocks the calling thread, so sleeps take real time.
 */
#include "transfer/monotonic_clock.h"

#include <thread>

namespace vendrel {

MonotonicClock::Clock::time_point SteadyClock::now() const { return Clock::now(); }

void SteadyClock::sleep_until(Clock::time_point until) const {
  std::this_thread::sleep_until(until);
}

}  // namespace vendrel
