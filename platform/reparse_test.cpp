/*
 * Checks refuse_reparse on plain entries, missing names and links, and ensure_folder on new,
 * existing, linked and blocked folders. The two are tested together on one link because a folder
 * must not be created through it. make_link supplies that link by the platform's own means, and
 * the test that needs it is skipped with the returned reason when none can be made.
 */
#include "platform/reparse.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ensure_folder.h"
#include "platform/path_text.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

using testing::TestFolder;

// Makes `link` point at `target` the way a player's system would, or says why it cannot.
std::optional<std::string> make_link(const std::filesystem::path& target,
                                     const std::filesystem::path& link) {
#ifdef _WIN32
  // A junction, as "mklink /J" makes one; Wine 8 accepts the command but creates nothing.
  const std::string command = "mklink /J " + link.string() + " " + target.string() + " >NUL 2>NUL";
  // The exit status is ignored; whether the link exists afterwards decides.
  std::system(command.c_str());
  std::error_code error;
  // symlink_status looks at the link itself, so the answer does not depend on its target.
  if (!std::filesystem::exists(std::filesystem::symlink_status(link, error)))
    return "this system cannot create a junction (Wine 8's mklink /J creates nothing)";
#else
  std::error_code error;
  std::filesystem::create_directory_symlink(target, link, error);
  if (error) return error.message();
#endif
  // No value means the link was made; a value is the reason to skip.
  return std::nullopt;
}

TEST(Reparse, plain_entries_and_missing_paths_pass) {
  TestFolder folder;
  folder.write("file.txt", "x");
  std::filesystem::create_directory(folder.path() / "sub");
  // "absent" is never created. It has to pass because write_atomic calls refuse_reparse on its
  // target, which does not exist yet on a first write.
  for (const char* name : {"file.txt", "sub", "absent"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(refuse_reparse(folder.path() / name));
  }
}

TEST(Reparse, a_linked_folder_is_refused_with_its_path) {
  TestFolder folder;
  std::filesystem::create_directory(folder.path() / "elsewhere");
  const auto link = folder.path() / "VendrelLauncher";
  if (auto why = make_link(folder.path() / "elsewhere", link)) GTEST_SKIP() << *why;

  Status refused = refuse_reparse(link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Linked path: " + path_text(link));
  // Creating through the link would put the data where the link points.
  Status ensured = ensure_folder(link);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().text(), "Linked path: " + path_text(link));
}

#ifndef _WIN32
TEST(Reparse, links_to_files_and_dangling_links_are_refused) {
  TestFolder folder;
  folder.write("real.json", "{}");
  std::filesystem::create_symlink(folder.path() / "real.json", folder.path() / "to-file");
  // "gone" is never created. A check that followed the link would see a missing path and let it
  // pass, so this case shows that the link itself is examined.
  std::filesystem::create_symlink(folder.path() / "gone", folder.path() / "dangling");
  for (const char* name : {"to-file", "dangling"}) {
    SCOPED_TRACE(name);
    Status refused = refuse_reparse(folder.path() / name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Linked path: " + path_text(folder.path() / name));
  }
}
#endif

TEST(EnsureFolder, creates_parents_and_refuses_a_file_in_the_way) {
  TestFolder folder;
  const auto deep = folder.path() / "a" / "b" / "VendrelLauncher";
  // Neither "a" nor "b" exists yet, so one call has to create all three levels.
  ASSERT_TRUE(ensure_folder(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(ensure_folder(deep));  // existing folders are fine

  const auto file = folder.write("taken", "not a folder");
  Status refused = ensure_folder(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Expected a folder");
  // The refusal must leave the file in the way as it was, neither removed nor replaced by a
  // folder.
  EXPECT_EQ(folder.read("taken"), "not a folder");

  // Here the file stands in a parent's place, one level above the folder asked for.
  EXPECT_FALSE(ensure_folder(file / "below"));
}

}  // namespace
}  // namespace vendrel
