#include "transfer/job_progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "transfer/manual_clock.h"

namespace vendrel {
namespace {

using std::chrono::milliseconds;

TEST(JobProgress, done_never_passes_total) {
  JobProgress progress;
  progress.reset_progress(TransferPhase::downloading, 100);
  progress.add_progress(60);
  progress.add_kept_progress(30);
  progress.add_progress(60);
  ProgressSnapshot snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::downloading);
  EXPECT_EQ(snapshot.total, 100u);
  EXPECT_EQ(snapshot.done, 100u);
  progress.add_progress(UINT64_MAX);
  progress.add_kept_progress(UINT64_MAX);
  EXPECT_EQ(progress.snapshot().done, 100u);

  progress.reset_progress(TransferPhase::assembling, 7);
  snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::assembling);
  EXPECT_EQ(snapshot.total, 7u);
  EXPECT_EQ(snapshot.done, 0u);
  EXPECT_EQ(snapshot.speed, 0.0f);
  EXPECT_FALSE(snapshot.seconds_left.has_value());
}

TEST(JobProgress, wait_while_paused_holds_until_resumed_and_reports_a_stop) {
  struct Case {
    std::string name;
    bool stop;  // end the pause with a stop instead of a resume
  };
  for (const Case& c : {Case{"resumed", false}, Case{"stopped", true}}) {
    SCOPED_TRACE(c.name);
    const auto clock = std::make_shared<testing::ManualClock>();
    JobProgress progress(clock);
    EXPECT_TRUE(progress.wait_while_paused().has_value());
    EXPECT_EQ(clock->sleeps(), 0u);

    progress.paused = true;
    std::optional<Status> waited;
    std::thread waiter([&] { waited = progress.wait_while_paused(); });
    // Held: every step of 100 ms ends in another look and another step.
    for (std::size_t step = 1; step <= 3; ++step) {
      ASSERT_TRUE(clock->wait_for_sleeps(step));
      clock->advance(milliseconds(100));
    }
    ASSERT_TRUE(clock->wait_for_sleeps(4));
    (c.stop ? progress.stopped : progress.paused) = c.stop;
    clock->advance(milliseconds(100));
    waiter.join();

    ASSERT_TRUE(waited.has_value());
    EXPECT_EQ(clock->sleeps(), 4u);
    for (const auto step : clock->requested()) EXPECT_EQ(step, milliseconds(100));
    if (c.stop) {
      ASSERT_FALSE(waited->has_value());
      EXPECT_TRUE(waited->error().is(ErrorKind::stopped));
      EXPECT_EQ(waited->error().text(), "Stopped");
    } else {
      EXPECT_TRUE(waited->has_value());
    }
  }
}

TEST(JobProgress, throttle_without_limit_does_not_wait) {
  const auto clock = std::make_shared<testing::ManualClock>();
  JobProgress progress(clock);
  for (int i = 0; i < 1000; ++i) progress.throttle(65536);
  EXPECT_EQ(clock->sleeps(), 0u);
}

// The workers' blocks queue on one timeline: at 1 MiB/s, four workers that each pass 256 KiB
// at the same instant go on at 0, 0.25, 0.5 and 0.75 s.
TEST(JobProgress, throttle_sleeps_each_worker_until_its_share_of_the_timeline) {
  const auto clock = std::make_shared<testing::ManualClock>();
  JobProgress progress(clock);
  progress.limit_mib = 1;
  progress.throttle(262144);  // the first block goes at once
  EXPECT_EQ(clock->sleeps(), 0u);
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] { progress.throttle(262144); });
    ASSERT_TRUE(clock->wait_for_sleeps(static_cast<std::size_t>(i) + 1));
  }
  std::vector<std::chrono::nanoseconds> asked;
  for (const auto step : clock->requested()) asked.push_back(step);
  EXPECT_EQ(asked, (std::vector<std::chrono::nanoseconds>{milliseconds(250), milliseconds(500),
                                                          milliseconds(750)}));
  clock->advance(milliseconds(750));
  for (std::thread& worker : workers) worker.join();
}

// The snapshot carries the estimate: bytes counted as they arrive give the speed and time left
// after the first two seconds; kept bytes move the bar only; a pause blanks both and restarts them.
TEST(JobProgress, snapshot_shows_the_speed_of_arriving_bytes_only) {
  const auto clock = std::make_shared<testing::ManualClock>();
  JobProgress progress(clock);
  progress.reset_progress(TransferPhase::downloading, 64 * 1048576ull);
  progress.add_kept_progress(16 * 1048576ull);
  for (int i = 0; i < 60; ++i) {
    clock->advance(milliseconds(50));
    progress.add_progress(102400);  // 2,048,000 bytes per second
  }
  ProgressSnapshot snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.done, 16 * 1048576ull + 60 * 102400ull);
  EXPECT_NEAR(snapshot.speed, 2048000.0f, 1.0f);
  ASSERT_TRUE(snapshot.seconds_left.has_value());
  EXPECT_NEAR(*snapshot.seconds_left, (64.0 * 1048576 - snapshot.done) / 2048000.0, 0.01);

  progress.paused = true;
  snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.speed, 0.0f);
  EXPECT_FALSE(snapshot.seconds_left.has_value());
  clock->advance(std::chrono::seconds(30));
  progress.paused = false;
  for (int i = 0; i < 30; ++i) {
    clock->advance(milliseconds(50));
    progress.add_progress(102400);
    EXPECT_EQ(progress.snapshot().speed, 0.0f) << i;  // within the first two seconds
  }
  for (int i = 0; i < 20; ++i) {
    clock->advance(milliseconds(50));
    progress.add_progress(102400);
  }
  EXPECT_NEAR(progress.snapshot().speed, 2048000.0f, 1.0f);
}

}  // namespace
}  // namespace vendrel
