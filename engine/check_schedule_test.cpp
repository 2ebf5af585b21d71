/*
 * Replays short stories against the schedule and checks after each step whether a look is due.
 * Small builder functions turn each event into a Step, and one table holds the stories. A single
 * loop feeds the steps in order to a fresh schedule, passing made-up times, so hours of waiting
 * cost nothing. The steps of a story must be listed in time order, since each one builds on the
 * state the earlier ones left.
 */
#include "engine/check_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vendrel {
namespace {

using namespace std::chrono_literals;
using TimePoint = CheckSchedule::TimePoint;

// One step of a story told in minutes and seconds from the start: something happens, then the
// schedule is asked whether a look is due.
struct Step {
  enum class What : unsigned char { start, end, status, nothing } what;
  std::chrono::seconds at;
  CheckOutcome outcome = CheckOutcome::answered;
  double jitter = 0;
  bool status_present = true;
  // The answer expected at the same moment, once the step's event has been applied.
  bool due_after;
};

using What = Step::What;

// The outcome and jitter given here are fillers: the loop reads them for end steps alone.
Step started(std::chrono::seconds at, bool due_after = false) {
  return {What::start, at, {}, 0, true, due_after};
}
// With the default jitter of 0 the wait is exact, so a story can test one second before the limit
// and the limit itself.
Step ended(std::chrono::seconds at, CheckOutcome outcome, bool due_after, double jitter = 0) {
  return {What::end, at, outcome, jitter, true, due_after};
}
Step status(std::chrono::seconds at, bool present, bool due_after) {
  return {What::status, at, {}, 0, present, due_after};
}
// Changes nothing in the schedule and just lets time pass up to the question.
Step asked(std::chrono::seconds at, bool due_after) {
  return {What::nothing, at, {}, 0, true, due_after};
}

struct Story {
  std::string name;
  std::vector<Step> steps;
};

TEST(CheckSchedule, looks_and_recoveries_follow_their_rules) {
  // Expected times follow from the constants. A jitter of 0.999 adds 0.999 / 4 of 900 s, about
  // 224.8 s, so the look is not due at 224 s but is at 225 s. In the failing recovery, the first
  // check fails at 0 s and may be rerun from 30 s; the status returns at 40 s, the rerun fails at
  // 45 s, and the doubled wait of 60 s ends at 105 s. The return at 102 s is therefore remembered
  // but not yet due.
  const std::vector<Story> stories = {
      {"nothing is due before the first check ended", {asked(0s, false), asked(60min, false)}},
      {"a steady look 15 minutes after an answer, not sooner",
       {started(0s), ended(10s, CheckOutcome::answered, false), asked(10s + 15min - 1s, false),
        asked(10s + 15min, true)}},
      {"the jitter spreads the look over up to a quarter more",
       {started(0s), ended(0s, CheckOutcome::answered, false, 0.999), asked(15min + 224s, false),
        asked(15min + 225s, true)}},
      {"nothing is due while a check runs, even when overdue",
       {started(0s), ended(0s, CheckOutcome::answered, false), started(20min, false),
        asked(60min, false)}},
      {"each failed look doubles the wait: 30, 60, 120 minutes",
       {started(0s), ended(0s, CheckOutcome::refused, false), asked(30min - 1s, false),
        asked(30min, true), started(30min), ended(30min, CheckOutcome::refused, false),
        asked(90min - 1s, false), asked(90min, true), started(90min),
        ended(90min, CheckOutcome::refused, false), asked(210min - 1s, false),
        asked(210min, true)}},
      {"the wait after failures stops growing at 4 hours",
       {started(0s), ended(0s, CheckOutcome::refused, false), started(1s),
        ended(1s, CheckOutcome::refused, false), started(2s),
        ended(2s, CheckOutcome::refused, false), started(3s),
        ended(3s, CheckOutcome::refused, false), started(4s),
        ended(4s, CheckOutcome::refused, false), started(5s),
        ended(5s, CheckOutcome::refused, false), asked(5s + 4h - 1s, false), asked(5s + 4h, true)}},
      {"an answer after failures brings back the 15 minutes",
       {started(0s), ended(0s, CheckOutcome::refused, false), started(1s),
        ended(1s, CheckOutcome::answered, false), asked(1s + 15min, true)}},
      {"the status returning after a failed check makes the check due",
       {status(0s, false, false), started(0s), ended(5s, CheckOutcome::unreachable, false),
        asked(50s, false), status(50s, true, true)}},
      {"the recovery waits 30 s after the failed check",
       {status(0s, false, false), started(0s), ended(5s, CheckOutcome::unreachable, false),
        status(10s, true, false), asked(34s, false), asked(35s, true)}},
      {"the status never lost: no recovery, only the steady look",
       {status(0s, true, false), started(0s), ended(5s, CheckOutcome::unreachable, false),
        status(50s, true, false), status(95s, true, false), asked(5s + 30min, true)}},
      {"lost after the failure and back: a recovery",
       {status(0s, true, false), started(0s), ended(5s, CheckOutcome::unreachable, false),
        status(50s, false, false), status(95s, true, true)}},
      {"once per return: a recovery that fails needs another loss, and waits twice as long",
       {status(0s, false, false), started(0s), ended(0s, CheckOutcome::unreachable, false),
        status(40s, true, true), started(40s), ended(45s, CheckOutcome::unreachable, false),
        status(90s, true, false), status(100s, false, false), status(102s, true, false),
        asked(104s, false), asked(105s, true)}},
      {"a refused answer is no network trouble: the status's return runs nothing",
       {status(0s, false, false), started(0s), ended(5s, CheckOutcome::refused, false),
        status(50s, true, false)}},
      {"an answer disarms the recovery",
       {status(0s, false, false), started(0s), ended(5s, CheckOutcome::unreachable, false),
        started(6s), ended(7s, CheckOutcome::answered, false), status(50s, true, false)}},
  };
  for (const Story& story : stories) {
    // A new schedule for each story, so no failure count or armed recovery leaks into the next.
    CheckSchedule schedule;
    // Any fixed point would do, because the schedule compares only the times it is handed and
    // never reads a clock.
    const TimePoint origin{};
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      const TimePoint at = origin + step.at;
      switch (step.what) {
        case What::start:
          schedule.check_started();
          break;
        case What::end:
          schedule.check_ended(at, step.outcome, step.jitter);
          break;
        case What::status:
          schedule.status_seen(step.status_present);
          break;
        case What::nothing:
          break;
      }
      // Asking does not alter the schedule, so a check after every step is harmless. A mismatch is
      // reported with the story's name and the step's index, counted from 0, and the remaining
      // steps still run; later mismatches in the same story may just follow from the first.
      EXPECT_EQ(schedule.due(at), step.due_after) << story.name << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace vendrel
