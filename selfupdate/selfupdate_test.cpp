/*
 * Checks a launcher that recognises newer versions but does not replace itself: update requests
 * are declined, and the apply and startup steps succeed without changing what lies in the data
 * folder.
 */
#include "selfupdate/selfupdate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/test_folder.h"

namespace vendrel {
namespace {

TEST(SelfUpdate, newer_launcher_follows_version_precedence) {
  struct Case {
    const char* version;
    bool newer;
  };
  // is_newer_launcher compares with the version built into the program, so these values hold for a
  // build of 1.9.0; in a build of 1.9.1 the first case would no longer be newer.
  for (const Case& c :
       {Case{"1.9.1", true}, Case{"2.0.0", true}, Case{"1.10.0", true}, Case{"1.9.0", false},
        Case{"1.9.0+build.7", false}, Case{"2.0.0-rc.1", true}, Case{"1.9.1-rc.1", true},
        Case{"1.9.0-rc.1", false}, Case{"1.8.99", false}, Case{"not a version", false},
        Case{"", false}}) {
    SCOPED_TRACE(c.version);
    Package launcher;
    launcher.version = c.version;
    EXPECT_EQ(is_newer_launcher(launcher), c.newer);
  }
}

TEST(SelfUpdate, every_request_goes_on_with_the_game) {
  Package launcher;
  // Far above the running version, so the decline cannot come from the version.
  launcher.version = "9.0.0";
  for (auto request : {LauncherUpdateRequest::automatic, LauncherUpdateRequest::selected}) {
    EXPECT_EQ(decide_launcher_update(launcher, request), LauncherUpdate::decline);
  }
}

TEST(SelfUpdate, steps_succeed_and_leave_the_data_folder_alone) {
  namespace fs = std::filesystem;
  const testing::TestFolder temp;
  const fs::path folder = temp.path();
  fs::create_directories(folder / "staged");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // steps run.
  std::ofstream(folder / "staged" / "VendrelLauncher") << "a later version's launcher";
  EXPECT_TRUE(apply_release(folder));
  EXPECT_TRUE(startup_step(folder));
  EXPECT_TRUE(fs::exists(folder / "staged" / "VendrelLauncher"));
  EXPECT_EQ(launcher_updated_notice(folder), std::nullopt);
}

}  // namespace
}  // namespace vendrel
