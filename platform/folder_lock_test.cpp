/*
 * Checks lock_folder on real temporary folders: that it makes the folder and its lock file, keeps
 * a second holder out until the first lets go, and refuses a file or a linked lock file. Failures
 * are told apart by error kind as well as by text.
 */
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

using testing::TestFolder;

TEST(FolderLock, creates_the_folder_and_keeps_a_second_holder_out) {
  TestFolder folder;
  const auto data_folder = folder.path() / "Local" / "VendrelLauncher";
  auto first = lock_folder(data_folder);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(std::filesystem::is_regular_file(data_folder / ".lock"));

  // `first` is still held, so this fails although both calls come from the same process.
  auto second = lock_folder(data_folder);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(ErrorKind::already_running));
  EXPECT_EQ(second.error().message(), "Vendrel is already running");
  ASSERT_EQ(second.error().causes().size(), 1u);  // the system's own text
  EXPECT_TRUE(second.error().text().starts_with("Vendrel is already running: "));

  // The FileLock object lives on; releasing it must be enough for the next call to succeed.
  first->release();
  auto third = lock_folder(data_folder);
  EXPECT_TRUE(third) << third.error().text();
}

TEST(FolderLock, refuses_what_is_not_a_real_folder) {
  TestFolder folder;
  const auto file = folder.write("store", "a file");
  auto lock = lock_folder(file);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().text(), "Expected a folder");
  EXPECT_FALSE(lock.error().is(ErrorKind::already_running));

#ifndef _WIN32
  std::filesystem::create_directory(folder.path() / "linked");
  // The link's target does not exist, so an open that followed the link would create it; the last
  // check shows that nothing did.
  std::filesystem::create_symlink(folder.path() / "elsewhere.lock",
                                  folder.path() / "linked" / ".lock");
  auto linked = lock_folder(folder.path() / "linked");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), "Linked path: " + path_text(folder.path() / "linked" / ".lock"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere.lock"));
#endif
}

}  // namespace
}  // namespace vendrel
