#include "platform/volume_flush.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

// Where the system can be trusted with one flush of the volume (Linux from 5.8), the files
// written after the watch began are flushed by it; elsewhere nothing is offered and the caller
// flushes each file.
TEST(VolumeFlush, flushes_what_was_written_after_the_watch_began) {
  testing::TestFolder folder;
  auto watched = VolumeFlush::watch(folder.path());
  ASSERT_TRUE(watched) << watched.error().text();
#ifdef _WIN32
  EXPECT_FALSE(watched->has_value());
#else
  if (!watched->has_value()) GTEST_SKIP() << "this kernel's syncfs loses write-back errors";
  auto file = File::open(folder.path() / "written", OpenMode::create_new);
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(file->write_all(std::string(1 << 20, 'x')));
  ASSERT_TRUE(file->close());
  auto flushed = (*watched)->flush();
  EXPECT_TRUE(flushed) << flushed.error().text();
#endif
}

TEST(VolumeFlush, a_missing_folder_is_refused_where_a_volume_can_be_flushed) {
  testing::TestFolder folder;
  auto watched = VolumeFlush::watch(folder.path() / "missing");
  if (watched) {
    EXPECT_FALSE(watched->has_value());
  } else {
    EXPECT_TRUE(watched.error().message().starts_with("Could not open ")) << watched.error().text();
  }
}

}  // namespace
}  // namespace vendrel::platform
