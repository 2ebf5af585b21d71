/*
 * Checks that the local data folder is absolute on the running system and, outside Windows, how it
 * is derived from XDG_DATA_HOME and HOME. The second test runs a table of variable pairs through
 * the same lookup.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

TEST(KnownFolders, local_app_data_is_absolute_when_present) {
  const auto folder = local_app_data_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_absolute()) << folder->string();
}

#ifndef _WIN32
TEST(KnownFolders, follows_xdg_data_home_then_home) {
  // An empty or relative value counts as unset: "relative/data" with HOME "/home/ana" gives
  // "/home/ana/.local/share". With neither variable absolute, no folder is expected.
  const struct {
    const char* xdg_data_home;  // nullptr: unset
    const char* home;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"/srv/data", "/home/ana", "/srv/data"},
      {"relative/data", "/home/ana", "/home/ana/.local/share"},
      {"", "/home/ana", "/home/ana/.local/share"},
      {nullptr, "/home/ana", "/home/ana/.local/share"},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
      {nullptr, "home/ana", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg_data_home ? c.xdg_data_home : "(unset)") + " " +
                 (c.home ? c.home : "(unset)"));
    testing::ScopedEnvironment environment;
    // Both variables are set or unset in each case, so the machine's own values can't decide the
    // result.
    if (c.xdg_data_home)
      environment.set("XDG_DATA_HOME", c.xdg_data_home);
    else
      environment.unset("XDG_DATA_HOME");
    if (c.home)
      environment.set("HOME", c.home);
    else
      environment.unset("HOME");
    EXPECT_EQ(local_app_data_folder(), c.expected);
  }
}
#endif

}  // namespace
}  // namespace vendrel::platform
