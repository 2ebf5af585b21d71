// The stall rule both HTTP clients apply: a transfer that moves fewer than
// `stall_bytes_per_second` on average over a whole stall span has stalled. The first span
// starts when the request is sent (libcurl: once connected; WinHTTP, which does not tell:
// with the send, connection included), so a server that never answers stalls too; every
// later span starts where the one before ended.
//
// Pure arithmetic on the times it is given: no clock of its own, no I/O. One per request, on
// the request's thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/error.h"

namespace vendrel::platform {

inline constexpr std::uint64_t stall_bytes_per_second = 1024;

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  StallWatch(std::chrono::milliseconds span, Clock::time_point start);

  // Counts bytes received (body and head alike).
  void received(std::uint64_t bytes) { span_bytes_ += bytes; }
  // Time the receiver held the transfer (a pause, the speed limit) is not the server's: the
  // span moves on by it.
  void held(Clock::duration duration) { span_start_ += duration; }
  // Fails with "The transfer stalled: ..." once a whole span has gone by with too few bytes.
  [[nodiscard]] Status check(Clock::time_point now);

 private:
  std::chrono::milliseconds span_;
  Clock::time_point span_start_;
  std::uint64_t span_bytes_ = 0;
};

}  // namespace vendrel::platform
