/*
 * Turns arrivals of bytes into a rate and a countdown. Arrivals add to running totals, of which a
 * copy is kept as a mark from time to time; the speed is the difference between the latest totals
 * and an older mark, divided by the time between. The time left builds on that speed and on the
 * value it returned last, so each call affects the next. Nothing counts before the first restart.
 */
#include "transfer/speed_estimate.h"

#include <algorithm>
#include <cmath>

namespace vendrel {

namespace {

using Seconds = std::chrono::duration<double>;

constexpr auto mark_step = std::chrono::milliseconds(250);
// Between arrivals the rate is measured up to the latest one; only when none has come for this
// long does the silence itself count, so a stall brings the speed down.
constexpr auto arrival_gap = std::chrono::milliseconds(500);
constexpr double left_tolerance_share = 0.10;
constexpr double left_tolerance_seconds = 2.0;
constexpr double left_settle_seconds = 3.0;

}  // namespace

void SpeedEstimate::restart(Clock::time_point now) {
  counting_ = true;
  counted_ = 0;
  started_ = now;
  latest_ = Mark{now, 0, 0};
  // The zero mark lets arrivals read the last mark unchecked and serves as the first base.
  marks_.assign(1, latest_);
  shown_at_.reset();
}

void SpeedEstimate::pause() {
  counting_ = false;
  marks_.clear();
  shown_at_.reset();
}

void SpeedEstimate::arrived(Clock::time_point now, std::uint64_t bytes) {
  if (!counting_) return;
  counted_ += bytes;
  latest_ = Mark{std::max(now, latest_.at), counted_, latest_.arrivals + 1};
  if (latest_.at - marks_.back().at >= mark_step) marks_.push_back(latest_);
  // Keep the youngest mark that can be the base and the younger ones.
  while (marks_.size() > 1 && is_base(marks_[1], latest_.at)) marks_.pop_front();
}

// Older marks have both more age and more arrivals since, so once one mark fails, all younger ones
// fail too.
bool SpeedEstimate::is_base(const Mark& mark, Clock::time_point now) const {
  const Clock::duration age = now - mark.at;
  return age >= longest_window ||
         (age >= window && latest_.arrivals - mark.arrivals >= window_arrivals);
}

std::optional<double> SpeedEstimate::speed(Clock::time_point now) const {
  if (!counting_ || marks_.empty()) return std::nullopt;
  const Mark* base = &marks_.front();
  for (const Mark& mark : marks_) {
    if (!is_base(mark, now)) break;
    base = &mark;
  }
  // With the last arrival 0.2 s ago the span ends there; with 2 s of silence it ends 0.5 s before
  // now.
  const Clock::time_point end = std::max(latest_.at, now - arrival_gap);
  if (now - started_ < warm_up || latest_.arrivals < warm_up_arrivals) return std::nullopt;
  if (now - latest_.at >= window) return 0.0;
  const double span = Seconds(end - base->at).count();
  if (span <= 0) return std::nullopt;
  return static_cast<double>(latest_.bytes - base->bytes) / span;
}

std::optional<double> SpeedEstimate::seconds_left(Clock::time_point now, std::uint64_t remaining) {
  const std::optional<double> rate = speed(now);
  if (!rate || *rate <= 0) {
    shown_at_.reset();
    return std::nullopt;
  }
  const double fresh = static_cast<double>(remaining) / *rate;
  if (!shown_at_) {
    shown_left_ = fresh;
  } else {
    const double elapsed = Seconds(now - *shown_at_).count();
    const double countdown = std::max(0.0, shown_left_ - elapsed);
    const double tolerance = std::max(left_tolerance_share * fresh, left_tolerance_seconds);
    if (std::abs(fresh - countdown) > tolerance) {
      shown_left_ = fresh;
    } else {
      // Shown 20 s, 0.3 s later: the countdown is 19.7, and a fresh 20.7 pulls it by a tenth of
      // the gap to 19.8.
      const double pulled =
          countdown + (fresh - countdown) * std::min(1.0, elapsed / left_settle_seconds);
      // A pull upwards can slow the countdown but not raise the shown value.
      shown_left_ = std::min(shown_left_, pulled);
    }
  }
  shown_at_ = now;
  return shown_left_;
}

}  // namespace vendrel
