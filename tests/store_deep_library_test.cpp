// A library folder deeper than the 260 characters the plain form of a Win32 path stops at: the
// store installs, updates, verifies, repairs, rolls back and uninstalls there as anywhere else,
// and what it refuses it still refuses, naming the path as the player chose it.
#include <gtest/gtest.h>

#include <algorithm>

#include "install/fingerprint.h"
#include "install/rollback.h"
#include "install/slots.h"
#include "install/uninstall.h"
#include "install/verify_build.h"
#include "platform/file.h"
#include "platform/folder_entries.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "tests/store_fixture.h"

namespace vendrel::testing {
namespace {

namespace fs = std::filesystem;

// Five folder names of 51 characters, drawn afresh each run, under the test's own folder.
fs::path deep_library(const fs::path& root) {
  fs::path library = root;
  for (int level = 1; level <= 5; ++level)
    library /= "segment0" + std::to_string(level) + "_" + platform::random_alphanumeric(41);
  return library / "Vendrel Game";
}

GameFiles deep_game(std::uint32_t seed) {
  return {
      {"Vendrel_Data/StreamingAssets/Courses/Highlands/terrain_heightfield.pak",
       incompressible(600 * 1024 + 3, seed)},
      {"Vendrel_Data/StreamingAssets/Courses/Highlands/course_description.txt",
       text_like(200 * 1024, seed)},
      {"Vendrel_Data/Managed/settings.cfg", "shadows=high\n"},
  };
}

platform::PathKind kind_of(const fs::path& path) {
  auto attributes = platform::read_own_attributes(path);
  EXPECT_TRUE(attributes) << attributes.error().text();
  return attributes ? attributes->kind : platform::PathKind::other;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  auto listed = platform::list_folder(folder);
  EXPECT_TRUE(listed) << listed.error().text();
  if (listed)
    for (const auto& name : *listed) names.push_back(path_text(name));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> builds_in(const fs::path& store) {
  std::vector<std::string> builds;
  for (const std::string& name : names_in(store))
    if (is_build_slot_name(name)) builds.push_back(name);
  return builds;
}

class StoreDeepLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fixture = StoreFixture::create();
    ASSERT_TRUE(fixture) << fixture.error().text();
    fixture_.emplace(std::move(*fixture));
    library_ = deep_library(f().root());
    f().use_library(library_);
    ASSERT_GT(path_text(library_).size(), 260u);
  }
  void TearDown() override {
    // The test folder's own clean-up goes through the standard library, which stops at the
    // limit this test is about.
    if (fixture_)
      EXPECT_TRUE(
          platform::remove_tree(f().root() / *library_.lexically_relative(f().root()).begin()));
  }
  StoreFixture& f() { return *fixture_; }

  VerifiedRelease publish(const GameFiles& files) {
    auto release = f().publish(files);
    EXPECT_TRUE(release) << release.error().text();
    return release ? std::move(*release) : VerifiedRelease{};
  }
  InstalledBuild install(const VerifiedRelease& release) {
    auto installed = f().install(release);
    EXPECT_TRUE(installed) << installed.error().text();
    return installed ? std::move(*installed) : InstalledBuild{};
  }
  Slots slots() {
    auto slots = load_slots(f().store());
    EXPECT_TRUE(slots) << slots.error().text();
    return slots ? *slots : Slots{};
  }
  std::string slot_of(const InstalledBuild& build) { return path_text(build.folder.filename()); }

  std::optional<StoreFixture> fixture_;
  fs::path library_;
};

TEST_F(StoreDeepLibrary, installs_updates_repairs_rolls_back_and_uninstalls) {
  JobProgress progress;
  const VerifiedRelease first_release = publish(deep_game(1));
  const InstalledBuild first = install(first_release);
  ASSERT_FALSE(first.folder.empty());
  const fs::path deepest =
      first.folder /
      package_file_path("Vendrel_Data/StreamingAssets/Courses/Highlands/course_description.txt");
  EXPECT_GT(path_text(deepest).size(), 330u);
  EXPECT_TRUE(verify_build(first.folder, first.game(), progress));

  // The update lists the chunk cache that the first install filled.
  const VerifiedRelease second_release = publish(deep_game(2));
  const InstalledBuild second = install(second_release);
  ASSERT_FALSE(second.folder.empty());
  EXPECT_EQ(slots().active, slot_of(second));
  EXPECT_EQ(slots().previous, slot_of(first));
  EXPECT_TRUE(verify_build(second.folder, second.game(), progress));

  ASSERT_TRUE(rollback(f().store(), second, f().trust()));
  Slots rolled_back = slots();
  EXPECT_EQ(rolled_back.active, slot_of(first));
  EXPECT_EQ(rolled_back.previous, std::nullopt);
  EXPECT_EQ(rolled_back.rejected, package_fingerprint(second.game()));

  // Selected again, the update installs; then a damaged file is found and repaired.
  const InstalledBuild updated = install(second_release);
  ASSERT_FALSE(updated.folder.empty());
  EXPECT_EQ(builds_in(f().store()),
            (std::vector<std::string>{std::min(slot_of(first), slot_of(updated)),
                                      std::max(slot_of(first), slot_of(updated))}));
  const fs::path damaged =
      updated.folder /
      package_file_path("Vendrel_Data/StreamingAssets/Courses/Highlands/terrain_heightfield.pak");
  {
    auto file = platform::File::open(damaged, platform::OpenMode::write_truncate);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->write_all(std::string_view("not the terrain")));
    ASSERT_TRUE(file->close());
  }
  auto found = verify_build(updated.folder, updated.game(), progress);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(),
            "Damaged file: Vendrel_Data/StreamingAssets/Courses/Highlands/"
            "terrain_heightfield.pak: Size mismatch");
  const InstalledBuild repaired = install(second_release);
  ASSERT_FALSE(repaired.folder.empty());
  EXPECT_TRUE(verify_build(repaired.folder, repaired.game(), progress));
  EXPECT_EQ(kind_of(first.folder), platform::PathKind::missing);  // collected

  ASSERT_TRUE(uninstall(f().store(), f().trust()));
  EXPECT_EQ(kind_of(f().store()), platform::PathKind::missing);
  EXPECT_EQ(kind_of(library_), platform::PathKind::folder);
  EXPECT_TRUE(uninstall(f().store(), f().trust()));  // nothing left: success at once
}

TEST_F(StoreDeepLibrary, a_refused_store_is_still_refused_and_named_plainly) {
  const VerifiedRelease release = publish(deep_game(3));
  const InstalledBuild first = install(release);
  ASSERT_FALSE(first.folder.empty());

  // A file where the chunk cache belongs: the update stops before it touches the builds.
  const fs::path chunks = f().store() / "chunks";
  ASSERT_TRUE(platform::remove_tree(chunks));
  {
    auto file = platform::File::open(chunks, platform::OpenMode::create_new);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->close());
  }
  auto refused = f().install(release);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("Expected a folder"), std::string::npos)
      << refused.error().text();
  EXPECT_EQ(slots().active, slot_of(first));
  EXPECT_EQ(builds_in(f().store()), std::vector<std::string>{slot_of(first)});

  // A file in the place of a folder on the way to a game file: the error names the path as
  // the player knows it, never in the OS layer's long form.
  auto listed = platform::list_folder(first.folder / "Vendrel_Data" / "Managed" / "settings.cfg");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text().find(R"(\\?\)"), std::string::npos) << listed.error().text();
  EXPECT_NE(listed.error().text().find(path_text(first.folder)), std::string::npos);
}

}  // namespace
}  // namespace vendrel::testing
