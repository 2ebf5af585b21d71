#include "install/item_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "testing/test_folder.h"

namespace vendrel {
namespace {

TEST(ItemPath, joins_each_segment_under_the_folder) {
  const testing::TestFolder temp;
  const std::filesystem::path folder = temp.make_folder("data").parent_path();
  auto joined = join_item_path(folder, "data/maps/green.map");
  ASSERT_TRUE(joined) << joined.error().text();
  EXPECT_EQ(*joined, folder / "data" / "maps" / "green.map");

  for (const char* bad : {"", "/a", "a/", "a//b", "a/../b", "./a", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(join_item_path(folder, bad));
  }

#ifndef _WIN32
  // A link planted inside a build must not redirect a write or a removal out of it.
  std::filesystem::create_directory_symlink(std::filesystem::temp_directory_path(), folder / "out");
  auto linked = join_item_path(folder, "out/victim.txt");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text().rfind("Linked path: ", 0), 0u) << linked.error().text();
#endif
}

}  // namespace
}  // namespace vendrel
