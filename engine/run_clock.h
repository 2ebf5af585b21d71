// The clock that times a game run for the rollback rule (a non-zero exit within 29 whole
// seconds of the start rolls back). The one seam that tests replace: they cannot wait half a
// minute for a real child to outlive the window.
#pragma once

#include <chrono>

namespace vendrel {

class RunClock {
 public:
  virtual ~RunClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// The monotonic system clock.
class SteadyRunClock final : public RunClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace vendrel
