/*
 * Takes time from the steady clock and puts the calling thread itself to sleep.
 */
#include "transfer/progress_clock.h"

#include <thread>

namespace vendrel {

ProgressClock::Clock::time_point SteadyProgressClock::now() const { return Clock::now(); }

void SteadyProgressClock::sleep_until(Clock::time_point until) const {
  std::this_thread::sleep_until(until);
}

}  // namespace vendrel
