// A release of more files than the object form of the records can carry within the launcher's
// 8 MiB: published in the compact form, fetched and verified by the launcher's client, and
// installed. In a memory file system: every chunk and every installed file is flushed on its
// own, which a disk takes minutes for.
#include <gtest/gtest.h>

#include <string>

#include "testing/files.h"
#include "tests/store_fixture.h"

namespace vendrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(LargeRelease, twenty_four_thousand_one_chunk_files_publish_verify_and_install) {
  std::error_code ignored;
  if (!fs::is_directory("/dev/shm", ignored)) GTEST_SKIP() << "needs a memory file system";
  auto fixture = StoreFixture::create("/dev/shm");
  ASSERT_TRUE(fixture) << fixture.error().text();
  GameFiles files;
  for (int i = 0; i < 24000; ++i)
    files["data/" + std::to_string(i / 1000) + "/tee" + std::to_string(i)] =
        "tee " + std::to_string(i);
  auto release = fixture->publish(files);
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->artifacts.game.files.size(), files.size() + 1);  // and the entry
  auto installed = fixture->install(*release);
  ASSERT_TRUE(installed) << installed.error().text();
  for (int i : {0, 11999, 23999}) {
    SCOPED_TRACE(i);
    const std::string path = "data/" + std::to_string(i / 1000) + "/tee" + std::to_string(i);
    EXPECT_EQ(read_file(installed->folder / path), "tee " + std::to_string(i));
  }
}

}  // namespace
}  // namespace vendrel::testing
