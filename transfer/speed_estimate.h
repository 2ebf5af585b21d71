// The speed and the time left that the window shows while a job moves bytes, as rules on a
// clock the caller passes in. The speed is the rate over the last few seconds, measured
// between arrivals of bytes so that the size of the blocks does not make it jump; nothing is
// shown for the first seconds after counting (re)starts, so a resumed download does not show
// the pause as a slow start. The time left counts down steadily and only follows a fresh
// estimate gently, unless the two differ too much to be noise (a changed limit, a slower link).
// Not thread-safe: JobProgress keeps it under its sample mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace vendrel {

class SpeedEstimate {
 public:
  using Clock = std::chrono::steady_clock;

  // The window the speed is taken over: at least 4 s, and on a slow link long enough to hold
  // 24 arrivals (up to 12 s), since a handful of blocks says little about the rate. The least
  // counting time and number of arrivals before a speed shows at all.
  static constexpr Clock::duration window = std::chrono::seconds(4);
  static constexpr std::size_t window_arrivals = 24;
  static constexpr Clock::duration longest_window = std::chrono::seconds(12);
  static constexpr Clock::duration warm_up = std::chrono::seconds(2);
  static constexpr std::size_t warm_up_arrivals = 16;

  // Counting starts afresh at `now`: a new phase, or the first moment after a pause.
  void restart(Clock::time_point now);
  // The job is paused: nothing is shown, and bytes that still come in are not counted, until
  // the next restart.
  void pause();
  bool paused() const { return !counting_; }

  // `bytes` arrived at `now` (instants do not go back).
  void arrived(Clock::time_point now, std::uint64_t bytes);

  // Bytes per second at `now`, or nothing while paused or warming up (see warm_up).
  std::optional<double> speed(Clock::time_point now) const;

  // Seconds until `remaining` more bytes have arrived, or nothing while the speed is unknown
  // or zero. Counts down between calls and never rises by less than its tolerance: a fresh
  // estimate within max(10 %, 2 s) of the countdown pulls it towards itself over 3 s, a
  // farther one replaces it. Call it for each shown value (it remembers what it showed).
  std::optional<double> seconds_left(Clock::time_point now, std::uint64_t remaining);

 private:
  struct Mark;
  bool is_base(const Mark& mark, Clock::time_point now) const;

  struct Mark {
    Clock::time_point at;
    std::uint64_t bytes = 0;   // counted since the restart, up to `at`
    std::size_t arrivals = 0;  // likewise
  };

  bool counting_ = false;
  std::uint64_t counted_ = 0;
  Clock::time_point started_;
  Mark latest_;
  // Marks at least `mark_step` apart, oldest first; the speed is measured from the youngest
  // one that spans the window (is_base).
  std::deque<Mark> marks_;
  std::optional<Clock::time_point> shown_at_;
  double shown_left_ = 0;
};

}  // namespace vendrel
