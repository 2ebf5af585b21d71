#include "platform/path_attributes.h"

#include <gtest/gtest.h>

#include "shell/test_folder.h"

namespace vendrel::platform {
namespace {

using testing::TestFolder;

TEST(PathAttributes, reads_the_kind_of_the_entry_itself) {
  TestFolder folder;
  folder.write("five.txt", "12345");
  std::filesystem::create_directory(folder.path() / "sub");
  const struct {
    std::filesystem::path relative;
    PathKind kind;
    std::uint64_t size;
  } cases[] = {
      {"five.txt", PathKind::file, 5},
      {"sub", PathKind::folder, 0},
      {"absent", PathKind::missing, 0},
      {std::filesystem::path("absent") / "deeper", PathKind::missing, 0},
      // A file where a folder is expected is as absent as a missing folder.
      {std::filesystem::path("five.txt") / "deeper", PathKind::missing, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative.string());
    auto attributes = read_own_attributes(folder.path() / c.relative);
    ASSERT_TRUE(attributes) << attributes.error().text();
    EXPECT_EQ(attributes->kind, c.kind);
    EXPECT_EQ(attributes->size, c.size);
    EXPECT_EQ(attributes->reparse, Reparse::none);
  }
}

#ifndef _WIN32
TEST(PathAttributes, a_symbolic_link_is_a_name_surrogate_and_never_followed) {
  TestFolder folder;
  folder.write("target.txt", "x");
  std::filesystem::create_directory(folder.path() / "target");
  std::filesystem::create_symlink(folder.path() / "target.txt", folder.path() / "to-file");
  std::filesystem::create_directory_symlink(folder.path() / "target", folder.path() / "to-folder");
  std::filesystem::create_symlink(folder.path() / "gone", folder.path() / "dangling");
  for (const char* name : {"to-file", "to-folder", "dangling"}) {
    SCOPED_TRACE(name);
    auto attributes = read_own_attributes(folder.path() / name);
    ASSERT_TRUE(attributes) << attributes.error().text();
    EXPECT_EQ(attributes->reparse, Reparse::name_surrogate);
    EXPECT_EQ(attributes->kind, PathKind::other);
  }
}
#endif

}  // namespace
}  // namespace vendrel::platform
