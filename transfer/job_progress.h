// The live progress of one job, shared by the job thread, its download workers and the
// window. Created fresh for every job and held through std::shared_ptr: the window keeps the
// newest, threads of an older job keep theirs alive until they end.
//
// Totals are under one mutex, the speed sample under a second (always taken after the first),
// the speed-limit timeline under a third (taken alone). The paused and stopped flags are set
// by the window and polled by the job threads; the limit is set when the job starts and again
// whenever the player saves the settings, so a running download follows a changed limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace vendrel {

// What the store is doing; the window names it (checking, downloading, installing, verifying).
enum class TransferPhase : std::uint32_t {
  checking_cache = 0,
  downloading = 1,
  assembling = 2,
  verifying = 3,
};

struct ProgressSnapshot {
  std::uint64_t total = 0;
  std::uint64_t done = 0;  // never above total
  float speed = 0;         // bytes per second
  TransferPhase phase = TransferPhase::checking_cache;
};

class JobProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // totals <- (total, done 0, speed 0, phase); then the speed sample restarts now.
  void reset_progress(TransferPhase phase, std::uint64_t total);
  // done <- min(done + n, total); refreshes the speed when more than 0.35 s have passed since
  // the last sample.
  void add_progress(std::uint64_t n);
  // Returns "Stopped" (ErrorKind::stopped) when stopped; sleeps in 100 ms steps while paused.
  [[nodiscard]] Status wait_while_paused() const;
  // Under the limit (MiB per second, 0 = none), reserves n bytes on the one timeline all
  // workers share and sleeps until the reservation starts.
  void throttle(std::uint64_t n);

  ProgressSnapshot snapshot() const;

  bool is_stopped() const { return stopped.load(std::memory_order_relaxed); }
  bool is_paused() const { return paused.load(std::memory_order_relaxed); }

  std::atomic<bool> paused{false};
  std::atomic<bool> stopped{false};
  std::atomic<std::uint64_t> limit_mib{0};

 private:
  mutable std::mutex totals_mutex_;
  ProgressSnapshot totals_;

  std::mutex sample_mutex_;
  std::optional<Clock::time_point> sample_time_;
  std::uint64_t sample_done_ = 0;

  std::mutex limiter_mutex_;
  std::optional<Clock::time_point> next_free_;
};

}  // namespace vendrel
