/*
 * Drives the stall rule with made-up time points counted from a zero start, so nothing sleeps and
 * the span edges are hit to the millisecond. A Status that converts to true means the transfer may
 * go on.
 */
#include "net/http_stall.h"

#include <gtest/gtest.h>

namespace vendrel::platform {
namespace {

using std::chrono::milliseconds;

TEST(StallWatch, judges_each_whole_span_by_its_bytes) {
  const StallWatch::Clock::time_point start{};
  const struct {
    const char* name;
    milliseconds span;
    std::uint64_t bytes;  // received within the first span
    // The need follows the span's length, not this time: 1500 ms needs 1024 * 1500 / 1000 = 1536
    // bytes, even when checked at 1600 ms.
    milliseconds checked_at;
    bool stalled;
  } cases[] = {
      {"nothing yet, span not over", milliseconds(30000), 0, milliseconds(29999), false},
      {"nothing for a whole span", milliseconds(30000), 0, milliseconds(30000), true},
      {"one byte short of the rate", milliseconds(30000), 30 * 1024 - 1, milliseconds(30000), true},
      {"exactly the rate", milliseconds(30000), 30 * 1024, milliseconds(30000), false},
      {"a short span rounds the need up", milliseconds(1500), 1535, milliseconds(1500), true},
      {"a short span met", milliseconds(1500), 1536, milliseconds(1600), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A passed check at a span's end clears the count, so each case gets its own watch.
    StallWatch watch(c.span, start);
    watch.received(c.bytes);
    EXPECT_EQ(!watch.check(start + c.checked_at), c.stalled);
  }
}

TEST(StallWatch, a_moving_transfer_that_stops_stalls_one_span_later) {
  const StallWatch::Clock::time_point start{};
  StallWatch watch(milliseconds(1000), start);
  watch.received(4096);
  ASSERT_TRUE(watch.check(start + milliseconds(1000)));  // a new span begins here
  EXPECT_TRUE(watch.check(start + milliseconds(1999)));
  // The 4096 bytes counted only for the first span; this one has 0 of the 1024 needed.
  Status stalled = watch.check(start + milliseconds(2000));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text(),
            "The transfer stalled: less than 1024 bytes per second for 1 s");
}

TEST(StallWatch, time_the_receiver_held_the_transfer_does_not_count) {
  const StallWatch::Clock::time_point start{};
  StallWatch watch(milliseconds(1000), start);
  watch.held(std::chrono::minutes(10));  // a pause in the middle of the span
  // Returns before the span's end and so resets nothing; the next check still measures from the
  // shifted start.
  EXPECT_TRUE(watch.check(start + std::chrono::minutes(10) + milliseconds(999)));
  EXPECT_FALSE(watch.check(start + std::chrono::minutes(10) + milliseconds(1000)));
}

}  // namespace
}  // namespace vendrel::platform
