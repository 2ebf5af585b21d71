// When the engine looks for a new release by itself, between the checks the player and the
// start-up ask for. Two rules, both on the engine's clock:
//  - a steady look while the window stays open: 15 minutes after the last check ended (plus up
//    to a quarter more, drawn afresh each time, so many launchers do not ask in step), and after
//    each failed look twice as long as before, up to 4 hours;
//  - a recovery: a check that could not reach the service is run again once the service status
//    comes back after having been lost, once per such return, and no sooner than 30 s after
//    the failed check, doubling with each recovery that fails again, up to 15 minutes.
// The caller starts a look only while nothing runs; the schedule only says when one is due.
// Pure bookkeeping, so its rules can be checked as tables without threads or a network.
#pragma once

#include <chrono>
#include <optional>

namespace vendrel {

enum class CheckOutcome : unsigned char {
  answered,     // the service delivered a verified release
  unreachable,  // the service could not be reached or answered with a failure
  refused,      // the service answered, but with nothing this launcher takes
};

class CheckSchedule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr std::chrono::minutes interval{15};
  static constexpr std::chrono::hours longest_interval{4};
  static constexpr std::chrono::seconds first_recovery_delay{30};
  static constexpr std::chrono::minutes longest_recovery_delay{15};

  // A check ended at `now`, with `jitter` in [0, 1) drawn for the next interval.
  void check_ended(TimePoint now, CheckOutcome outcome, double jitter);
  // A check starts at `now`: nothing more is due until it ends.
  void check_started();
  // The status fetch answered (`present`) or not.
  void status_seen(bool present);

  // A look is due at `now`.
  bool due(TimePoint now) const;
  // The next steady look, once a check has ended; absent while one runs or before the first.
  std::optional<TimePoint> next_look() const { return next_look_; }
  // The recovery waits for the status to come back.
  bool recovery_armed() const { return armed_; }

 private:
  std::optional<TimePoint> next_look_;
  int failed_looks_ = 0;
  // A check failed to reach the service; the status's return after a loss runs it again.
  bool armed_ = false;
  bool status_present_ = false;
  bool status_lost_ = false;
  bool recovery_due_ = false;
  int failed_recoveries_ = 0;
  TimePoint recovery_not_before_{};
  bool running_ = false;
  bool last_was_recovery_ = false;
};

}  // namespace vendrel
