// The live progress of one job, shared by the job thread, its download workers and the
// window. Created fresh for every job and held through std::shared_ptr: the window keeps the
// newest, threads of an older job keep theirs alive until they end.
//
// Totals are under one mutex, the speed estimate under a second (always taken after the
// first), the speed-limit timeline under a third (taken alone). The paused and stopped flags
// are set by the window and polled by the job threads; the limit is set when the job starts and
// again whenever the player saves the settings, so a running download follows a changed limit.
// All waiting (pause polling, the limit, the back-off between attempts) and all timing run on
// the progress clock, the steady clock unless a test passes its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "transfer/monotonic_clock.h"
#include "transfer/rate_limit.h"
#include "transfer/speed_estimate.h"

namespace vendrel {

// What the store is doing; the window names it (checking, downloading, installing, verifying).
enum class TransferPhase : std::uint32_t {
  checking_cache = 0,
  downloading = 1,
  assembling = 2,
  verifying = 3,
  moving = 4,  // the store is copied to another folder
};

struct ProgressSnapshot {
  std::uint64_t total = 0;
  std::uint64_t done = 0;  // never above total
  // Bytes per second over the last few seconds (SpeedEstimate); 0 while unknown: paused, or
  // within the first second of the phase or after a pause.
  float speed = 0;
  TransferPhase phase = TransferPhase::checking_cache;
  // Seconds until done reaches total at that speed, counting down steadily; absent whenever
  // the speed is 0.
  std::optional<float> seconds_left = std::nullopt;
};

class JobProgress {
 public:
  using Clock = MonotonicClock::Clock;

  JobProgress();
  explicit JobProgress(std::shared_ptr<const MonotonicClock> clock);

  // totals <- (total, done 0, phase); the speed estimate starts over now.
  void reset_progress(TransferPhase phase, std::uint64_t total);
  // done <- min(done + n, total); the n units arrived just now, for the speed.
  void add_progress(std::uint64_t n);
  // done <- min(done + n, total) for work found already done (the part of a chunk an earlier
  // run left on disk): moves the bar, not the speed.
  void add_kept_progress(std::uint64_t n);
  // Returns "Stopped" (ErrorKind::stopped) when stopped; sleeps in 100 ms steps while paused.
  [[nodiscard]] Status wait_while_paused() const;
  // Under the limit (MiB per second, 0 = none), reserves n bytes on the one timeline all
  // workers share and sleeps until the reservation starts (reserve_rate).
  void throttle(std::uint64_t n);

  // Bytes of chunks that arrived from the service just now, whatever the phase: counted over
  // the whole job, for what a job fetched.
  void note_fetched(std::uint64_t n) { fetched_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t fetched_bytes() const { return fetched_.load(std::memory_order_relaxed); }

  // The totals with the speed and time left as of now. Meant for the window (it moves the
  // time-left countdown on), any thread.
  ProgressSnapshot snapshot() const;

  const MonotonicClock& clock() const { return *clock_; }

  bool is_stopped() const { return stopped.load(std::memory_order_relaxed); }
  bool is_paused() const { return paused.load(std::memory_order_relaxed); }

  std::atomic<bool> paused{false};
  std::atomic<bool> stopped{false};
  std::atomic<std::uint64_t> limit_mib{0};

 private:
  // Bytes that came over the wire count toward the speed shown; bytes kept from before do not.
  enum class Source : unsigned char { arrived, kept };
  void add(std::uint64_t n, Source source);
  // Under estimate_mutex_: the estimate follows the pause flag, whoever notices it first.
  // True when this call restarted it.
  bool follow_pause(Clock::time_point now) const;

  std::shared_ptr<const MonotonicClock> clock_;

  mutable std::mutex totals_mutex_;
  ProgressSnapshot totals_;
  std::atomic<std::uint64_t> fetched_{0};

  mutable std::mutex estimate_mutex_;
  mutable SpeedEstimate estimate_;

  std::mutex limiter_mutex_;
  RateLimitState limiter_;
};

}  // namespace vendrel
