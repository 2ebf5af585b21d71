/*
 * Calls prepare_data_folder on the real file system: elsewhere than Windows, environment variables
 * steer the base into a test folder, while on Windows the system's own base is used.
 */
#include "shell/data_folder.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

using testing::TestFolder;

#ifndef _WIN32
TEST(DataFolder, is_made_under_the_local_app_data_folder) {
  TestFolder folder;
  testing::ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", (folder.path() / "share").string());
  auto data_folder = prepare_data_folder();
  ASSERT_TRUE(data_folder) << data_folder.error().text();
  EXPECT_EQ(*data_folder, folder.path() / "share" / "VendrelLauncher");
  EXPECT_TRUE(std::filesystem::is_directory(*data_folder));

  // Both variables go, because without XDG_DATA_HOME the XDG default lies under HOME and would
  // still give a base folder.
  environment.unset("XDG_DATA_HOME");
  environment.unset("HOME");
  auto none = prepare_data_folder();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "No app data folder");

  environment.set("XDG_DATA_HOME", (folder.path() / "linked").string());
  std::filesystem::create_directory(folder.path() / "linked");
  // The link leads to the real folder the first call made, so the refusal comes from the link
  // itself, not from a missing target.
  std::filesystem::create_directory_symlink(folder.path() / "share" / "VendrelLauncher",
                                            folder.path() / "linked" / "VendrelLauncher");
  auto linked = prepare_data_folder();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(),
            "Linked path: " + path_text(folder.path() / "linked" / "VendrelLauncher"));
}
#else
TEST(DataFolder, is_made_under_the_local_app_data_folder) {
  auto data_folder = prepare_data_folder();
  ASSERT_TRUE(data_folder) << data_folder.error().text();
  // Only the last component is compared, since the base differs between accounts.
  EXPECT_EQ(data_folder->filename(), "VendrelLauncher");
  EXPECT_TRUE(std::filesystem::is_directory(*data_folder));
}
#endif

}  // namespace
}  // namespace vendrel
