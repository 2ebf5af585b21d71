#include "transfer/rate_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vendrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

const Clock::time_point origin = Clock::time_point{} + std::chrono::hours(1);

// One call after another on one timeline, each with the instant it must return and where the
// timeline stands afterwards (nanoseconds after the origin; -1: unset).
TEST(RateLimit, reservations_follow_one_timeline_in_mebibytes_per_second) {
  struct Step {
    std::int64_t now_ns;
    std::uint64_t bytes;
    std::uint64_t limit_mib;
    std::int64_t start_ns;
    std::int64_t next_free_ns;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::int64_t s = 1'000'000'000;
  const std::vector<Case> cases = {
      {"one MiB at 1 MiB/s takes one second", {{0, 1048576, 1, 0, s}}},
      // 10^6 bytes are 0.95367431640625 MiB: a limit read as megabytes would make this 1 s.
      {"a million bytes at 1 MiB/s", {{0, 1000000, 1, 0, 953674316}}},
      {"a 64 KiB block at 5 MiB/s takes 12.5 ms", {{0, 65536, 5, 0, 12500000}}},
      {"a 16 KiB block at 250 MiB/s", {{0, 16384, 250, 0, 62500}}},
      {"the second worker waits for the first one's reservation",
       {{0, 1048576, 1, 0, s}, {0, 1048576, 1, s, 2 * s}, {s / 2, 524288, 1, 2 * s, 5 * s / 2}}},
      {"an idle timeline saves nothing up",
       {{0, 1048576, 1, 0, s}, {3 * s, 65536, 1, 3 * s, 3 * s + s / 16}}},
      {"a changed limit prices the next block at the new rate",
       {{0, 1048576, 1, 0, s}, {0, 1048576, 4, s, s + s / 4}}},
      {"no limit passes at once and leaves the timeline unset", {{7, 1048576, 0, 7, -1}}},
      {"no limit leaves a running timeline alone",
       {{0, 1048576, 2, 0, s / 2}, {1, 1048576, 0, 1, s / 2}}},
      {"no bytes pass at once", {{5, 0, 1, 5, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateLimitState state;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const Clock::time_point start =
          reserve_rate(state, origin + nanoseconds(step.now_ns), step.bytes, step.limit_mib);
      EXPECT_EQ((start - origin).count(), nanoseconds(step.start_ns).count());
      if (step.next_free_ns < 0) {
        EXPECT_FALSE(state.next_free.has_value());
      } else {
        ASSERT_TRUE(state.next_free.has_value());
        EXPECT_EQ((*state.next_free - origin).count(), nanoseconds(step.next_free_ns).count());
      }
    }
  }
}

// Four workers that each go on when their reservation starts and read their next block at
// once: over ten seconds together they move the limit, however the blocks interleave.
TEST(RateLimit, four_workers_together_move_the_limit) {
  for (const std::uint64_t limit : {1u, 2u, 5u, 100u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    RateLimitState state;
    std::vector<Clock::time_point> ready(4, origin);
    const std::vector<std::uint64_t> blocks = {65536, 16384, 65536, 40000};
    const Clock::time_point end = origin + std::chrono::seconds(10);
    std::uint64_t moved = 0;
    for (;;) {
      const auto worker =
          static_cast<std::size_t>(std::min_element(ready.begin(), ready.end()) - ready.begin());
      const Clock::time_point start = reserve_rate(state, ready[worker], blocks[worker], limit);
      if (start >= end) break;
      moved += blocks[worker];
      ready[worker] = start;
    }
    const double rate = static_cast<double>(moved) / 10.0;
    EXPECT_NEAR(rate, static_cast<double>(limit) * 1048576.0, 7000.0);
  }
}

}  // namespace
}  // namespace vendrel
