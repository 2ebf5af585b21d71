#include "transfer/job_progress.h"

#include <algorithm>
#include <thread>

namespace vendrel {

namespace {
constexpr auto pause_step = std::chrono::milliseconds(100);
constexpr float sample_interval_seconds = 0.35f;
}  // namespace

void JobProgress::reset_progress(TransferPhase phase, std::uint64_t total) {
  {
    std::lock_guard lock(totals_mutex_);
    totals_ = ProgressSnapshot{total, 0, 0.0f, phase};
  }
  std::lock_guard lock(sample_mutex_);
  sample_time_ = Clock::now();
  sample_done_ = 0;
}

void JobProgress::add_progress(std::uint64_t n) {
  std::lock_guard totals_lock(totals_mutex_);
  totals_.done =
      totals_.done + n < totals_.done ? totals_.total : std::min(totals_.done + n, totals_.total);
  std::lock_guard sample_lock(sample_mutex_);
  if (!sample_time_) return;
  const auto now = Clock::now();
  const float elapsed = std::chrono::duration<float>(now - *sample_time_).count();
  if (elapsed <= sample_interval_seconds) return;
  const std::uint64_t moved = totals_.done > sample_done_ ? totals_.done - sample_done_ : 0;
  totals_.speed = static_cast<float>(moved) / elapsed;
  sample_time_ = now;
  sample_done_ = totals_.done;
}

Status JobProgress::wait_while_paused() const {
  for (;;) {
    if (is_stopped()) return vendrel::stopped();
    if (!is_paused()) return {};
    std::this_thread::sleep_for(pause_step);
  }
}

void JobProgress::throttle(std::uint64_t n) {
  const std::uint64_t limit = limit_mib.load(std::memory_order_relaxed);
  if (limit == 0 || n == 0) return;
  const auto cost = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
      static_cast<double>(n) / 1048576.0 / static_cast<double>(limit)));
  Clock::time_point start;
  const auto now = Clock::now();
  {
    std::lock_guard lock(limiter_mutex_);
    start = next_free_ ? std::max(now, *next_free_) : now;
    next_free_ = start + cost;
  }
  if (start > now) std::this_thread::sleep_until(start);
}

ProgressSnapshot JobProgress::snapshot() const {
  std::lock_guard lock(totals_mutex_);
  return totals_;
}

}  // namespace vendrel
