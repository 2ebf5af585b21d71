#include "platform/file_link.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "testing/files.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

using testing::TestFolder;

// Whether or not the volume clones, a clone is never a second name: either a file of its own
// that later writes to the original leave alone, or nothing at all.
TEST(FileLink, a_clone_is_a_file_of_its_own_or_nothing) {
  TestFolder folder;
  const auto original = folder.write("course.pak", "fairway and green");
  const auto clone = folder.path() / "clone.pak";
  auto cloned = clone_file(original, clone);
  ASSERT_TRUE(cloned) << cloned.error().text();
  if (*cloned == Cloned::unsupported) {
    EXPECT_FALSE(std::filesystem::exists(clone));
  } else {
    auto a = identify_file(original);
    auto b = identify_file(clone);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->file, b->file);
    EXPECT_EQ(b->links, 1u);
    folder.write("course.pak", "bunker");
    EXPECT_EQ(testing::read_file(clone), "fairway and green");
  }
  // An existing name is never replaced, and a missing file cannot be cloned.
  EXPECT_FALSE(clone_file(original, folder.write("taken.pak", "x")));
  EXPECT_EQ(testing::read_file(folder.path() / "taken.pak"), "x");
  EXPECT_FALSE(clone_file(folder.path() / "missing.pak", folder.path() / "new.pak"));
  // Every volume answers with a finite wait, at most the coarsest clock's two seconds.
  EXPECT_LE(change_time_resolution(folder.path()), std::chrono::seconds(2));
  EXPECT_GT(change_time_resolution(folder.path()), std::chrono::nanoseconds(0));
}

TEST(FileLink, a_second_name_shares_the_file_and_its_identity) {
  TestFolder folder;
  const auto first = folder.write("a/course.pak", "fairway");
  std::filesystem::create_directories(folder.path() / "b");
  const auto second = folder.path() / "b" / "course.pak";

  auto linked = link_file(first, second);
  ASSERT_TRUE(linked) << linked.error().text();
  if (*linked == Linked::unsupported) GTEST_SKIP() << "the test volume cannot hold hard links";

  auto a = identify_file(first);
  auto b = identify_file(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size, 7u);
  EXPECT_EQ(a->links, 2u);

  // Removing one name leaves the other whole.
  std::filesystem::remove(first);
  auto alone = identify_file(second);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->links, 1u);
  EXPECT_EQ(alone->file, b->file);

  // An existing name is never replaced, and a missing file cannot be linked.
  EXPECT_FALSE(link_file(second, folder.write("taken.pak", "x")));
  EXPECT_FALSE(link_file(folder.path() / "missing.pak", folder.path() / "new.pak"));
}

TEST(FileLink, identity_changes_with_a_write_or_a_replacement) {
  TestFolder folder;
  const auto path = folder.write("green.map", "holes");
  auto before = identify_file(path);
  ASSERT_TRUE(before) << before.error().text();

  {
    // Written in place: times that a coarse clock may leave alone, but not the size.
    auto file = File::open(path, OpenMode::write_append);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(std::string_view(" and greens")));
    ASSERT_TRUE(file->close());
  }
  auto written = identify_file(path);
  ASSERT_TRUE(written);
  EXPECT_NE(*written, *before);

  // Another file of the same size and times put in its place: both exist at once, so the
  // volume cannot give the new one the old one's number.
  const auto replacement = folder.write("green.new", "holes and greens");
  std::filesystem::last_write_time(replacement, std::filesystem::last_write_time(path));
  std::filesystem::rename(replacement, path);
  auto replaced = identify_file(path);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size, written->size);
  EXPECT_NE(replaced->file, written->file);
  EXPECT_NE(*replaced, *written);

  EXPECT_FALSE(identify_file(folder.path()));
  EXPECT_FALSE(identify_file(folder.path() / "missing.map"));
}

}  // namespace
}  // namespace vendrel::platform
