#include "net/http_stall.h"

#include <string>

namespace vendrel::platform {
namespace {

std::string span_text(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
  return std::to_string(span.count()) + " ms";
}

}  // namespace

StallWatch::StallWatch(std::chrono::milliseconds span, Clock::time_point start)
    : span_(std::max(span, std::chrono::milliseconds(1))), span_start_(start) {}

Status StallWatch::check(Clock::time_point now) {
  if (now - span_start_ < span_) return {};
  // The whole span is judged at once, so a burst early in it covers a quiet end.
  const auto needed = static_cast<std::uint64_t>(
      (stall_bytes_per_second * static_cast<std::uint64_t>(span_.count()) + 999) / 1000);
  if (span_bytes_ < needed) {
    return fail("The transfer stalled: less than " + std::to_string(stall_bytes_per_second) +
                " bytes per second for " + span_text(span_));
  }
  span_start_ = now;
  span_bytes_ = 0;
  return {};
}

}  // namespace vendrel::platform
