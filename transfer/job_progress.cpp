/*
 * Keeps the totals of a running job, its speed estimate and its rate limit, and holds callers
 * while the job is paused. Progress goes through add into the totals and, for arrived bytes, the
 * estimate; snapshot reads both together. Where both locks are needed, totals_mutex_ is taken
 * before estimate_mutex_, since mixed orders could deadlock.
 */
#include "transfer/job_progress.h"

#include <algorithm>

namespace vendrel {

namespace {
constexpr auto pause_step = std::chrono::milliseconds(100);
}  // namespace

JobProgress::JobProgress() : JobProgress(std::make_shared<const SteadyClock>()) {}

JobProgress::JobProgress(std::shared_ptr<const MonotonicClock> clock) : clock_(std::move(clock)) {}

void JobProgress::reset_progress(TransferPhase phase, std::uint64_t total) {
  std::lock_guard totals_lock(totals_mutex_);
  totals_ = ProgressSnapshot{total, 0, 0.0f, phase, std::nullopt};
  std::lock_guard estimate_lock(estimate_mutex_);
  estimate_.restart(clock_->now());
  if (is_paused()) estimate_.pause();
}

void JobProgress::add_progress(std::uint64_t n) { add(n, Source::arrived); }

// Raises done without touching the estimate, so these bytes cannot inflate the speed.
void JobProgress::add_kept_progress(std::uint64_t n) { add(n, Source::kept); }

void JobProgress::add(std::uint64_t n, Source source) {
  std::lock_guard totals_lock(totals_mutex_);
  const std::uint64_t before = totals_.done;
  // A sum that wraps counts as full: with 10 done, adding UINT64_MAX gives 9, which is below 10.
  // Staying within total also keeps the subtraction in snapshot from wrapping.
  totals_.done = before + n < before ? totals_.total : std::min(before + n, totals_.total);
  if (source == Source::kept) return;
  std::lock_guard estimate_lock(estimate_mutex_);
  const auto now = clock_->now();
  // Bytes that end a pause were on their way during it: counting starts after them.
  if (!follow_pause(now)) estimate_.arrived(now, totals_.done - before);
}

// Call with estimate_mutex_ held. Returns true only when this call ended a pause, which tells add
// to leave its bytes out of the speed.
bool JobProgress::follow_pause(Clock::time_point now) const {
  if (is_paused()) {
    if (!estimate_.paused()) estimate_.pause();
  } else if (estimate_.paused()) {
    estimate_.restart(now);
    return true;
  }
  return false;
}

Status JobProgress::wait_while_paused() const {
  bool waited = false;
  for (;;) {
    if (is_stopped()) return vendrel::stopped();
    if (!is_paused()) break;
    if (!waited) {
      std::lock_guard lock(estimate_mutex_);
      follow_pause(clock_->now());
      waited = true;
    }
    clock_->sleep_for(pause_step);
  }
  if (waited) {
    std::lock_guard lock(estimate_mutex_);
    follow_pause(clock_->now());
  }
  return {};
}

void JobProgress::throttle(std::uint64_t n) {
  const std::uint64_t limit = limit_mib.load(std::memory_order_relaxed);
  if (limit == 0 || n == 0) return;
  const auto now = clock_->now();
  Clock::time_point start;
  {
    std::lock_guard lock(limiter_mutex_);
    start = reserve_rate(limiter_, now, n, limit);
  }
  // Sleeps after the lock is released, so other workers can make their own reservations meanwhile.
  if (start > now) clock_->sleep_until(start);
}

ProgressSnapshot JobProgress::snapshot() const {
  std::lock_guard totals_lock(totals_mutex_);
  ProgressSnapshot snapshot = totals_;
  std::lock_guard estimate_lock(estimate_mutex_);
  const auto now = clock_->now();
  follow_pause(now);
  snapshot.speed = static_cast<float>(estimate_.speed(now).value_or(0.0));
  if (const auto left = estimate_.seconds_left(now, snapshot.total - snapshot.done)) {
    snapshot.seconds_left = static_cast<float>(*left);
  }
  return snapshot;
}

}  // namespace vendrel
