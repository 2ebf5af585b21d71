#include "transfer/job_progress.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

TEST(JobProgress, done_never_passes_total) {
  JobProgress progress;
  progress.reset_progress(TransferPhase::downloading, 100);
  progress.add_progress(60);
  progress.add_progress(60);
  ProgressSnapshot snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::downloading);
  EXPECT_EQ(snapshot.total, 100u);
  EXPECT_EQ(snapshot.done, 100u);
  progress.add_progress(UINT64_MAX);
  EXPECT_EQ(progress.snapshot().done, 100u);

  progress.reset_progress(TransferPhase::assembling, 7);
  snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::assembling);
  EXPECT_EQ(snapshot.total, 7u);
  EXPECT_EQ(snapshot.done, 0u);
  EXPECT_EQ(snapshot.speed, 0.0f);
}

TEST(JobProgress, wait_while_paused_reports_a_stop) {
  JobProgress progress;
  EXPECT_TRUE(progress.wait_while_paused().has_value());
  progress.paused = true;
  progress.stopped = true;
  const Status status = progress.wait_while_paused();
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().is(ErrorKind::stopped));
  EXPECT_EQ(status.error().text(), "Stopped");
}

TEST(JobProgress, throttle_without_limit_does_not_wait) {
  JobProgress progress;
  const auto start = JobProgress::Clock::now();
  for (int i = 0; i < 1000; ++i) progress.throttle(65536);
  EXPECT_LT(JobProgress::Clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace vendrel
