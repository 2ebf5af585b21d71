#include "install/background_flush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

TEST(BackgroundFlush, every_file_reaches_the_disk_and_the_lowest_failure_is_told) {
  struct Case {
    const char* what;
    unsigned threads;
    std::vector<std::size_t> folders;  // items whose path holds a folder, which cannot be flushed
    std::string failed_path;           // empty: success
  };
  const Case cases[] = {
      {"all there", 4, {}, ""},
      {"no flush thread: the waiting thread flushes", 0, {}, ""},
      {"two fail: the lower index is told", 3, {5, 2}, "f2"},
      {"the last fails", 1, {7}, "f7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder folder;
    constexpr std::size_t items = 8;
    BackgroundFlush flush(items, c.threads);
    JobProgress progress;
    progress.reset_progress(TransferPhase::assembling, 1000);
    for (std::size_t i = 0; i < items; ++i) {
      const fs::path path = folder.path() / ("f" + std::to_string(i));
      if (std::find(c.folders.begin(), c.folders.end(), i) == c.folders.end())
        folder.write("f" + std::to_string(i), std::string(i * 10, 'x'));
      else
        fs::create_directory(path);
      flush.submit(i, path, i * 10);
      // Half are flushed before the phase that shows them starts, half after: each is counted.
      if (i == items / 2) flush.report_to(progress);
    }
    std::vector<std::optional<platform::FileIdentity>> seen;
    Status finished = flush.finish(progress, seen);
    EXPECT_EQ(progress.snapshot().done, 280u);  // every file counts, flushed or not
    if (c.failed_path.empty()) {
      ASSERT_TRUE(finished) << finished.error().text();
      ASSERT_EQ(seen.size(), items);
      for (std::size_t i = 0; i < items; ++i) {
        ASSERT_TRUE(seen[i]) << i;
        EXPECT_EQ(seen[i]->size, i * 10);
      }
    } else {
      ASSERT_FALSE(finished);
      EXPECT_NE(finished.error().text().find(path_text(folder.path() / c.failed_path)),
                std::string::npos)
          << finished.error().text();
    }
  }
}

// With the volume flushed once at the end, the files are not flushed one by one, and every
// file still counts and has its identity once finish() returns: the small ones looked at as
// they are handed in, the large ones once their write-back was started on a flush thread, or on
// the waiting thread where there is none.
TEST(BackgroundFlush, one_flush_of_the_volume_stands_for_the_files_where_it_can) {
  for (unsigned threads : {2u, 0u}) {
    SCOPED_TRACE(threads);
    testing::TestFolder folder;
    const std::vector<std::size_t> sizes = {0, 10, 20, (2u << 20) + 3, 40, (1u << 20)};
    BackgroundFlush flush(sizes.size(), threads, folder.path());
    JobProgress progress;
    std::uint64_t total = 0;
    for (std::size_t size : sizes) total += size;
    progress.reset_progress(TransferPhase::assembling, total);
    flush.report_to(progress);
    for (std::size_t i = 0; i < sizes.size(); ++i)
      flush.submit(i, folder.write("f" + std::to_string(i), std::string(sizes[i], 'x')), sizes[i]);
    std::vector<std::optional<platform::FileIdentity>> seen;
    Status finished = flush.finish(progress, seen);
    ASSERT_TRUE(finished) << finished.error().text();
    EXPECT_EQ(progress.snapshot().done, total);
    ASSERT_EQ(seen.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      ASSERT_TRUE(seen[i]) << i;
      EXPECT_EQ(seen[i]->size, sizes[i]);
    }
  }
}

TEST(BackgroundFlush, a_stop_ends_the_wait) {
  testing::TestFolder folder;
  BackgroundFlush flush(1, 0);  // nothing flushes until finish() would
  flush.submit(0, folder.write("f", "x"), 1);
  JobProgress progress;
  progress.stopped = true;
  std::vector<std::optional<platform::FileIdentity>> seen;
  Status finished = flush.finish(progress, seen);
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().is(ErrorKind::stopped));
}

}  // namespace
}  // namespace vendrel
