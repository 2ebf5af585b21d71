// The engine's monotonic clock: it times a game run for the rollback rule (a non-zero exit
// within 29 whole seconds of the start rolls back) and the 45-second cadence of status
// fetches. The one seam that tests replace: they cannot wait half a minute for a real child,
// or for the next status fetch.
#pragma once

#include <chrono>

namespace vendrel {

class EngineClock {
 public:
  virtual ~EngineClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// The monotonic system clock.
class SteadyEngineClock final : public EngineClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace vendrel
