// The jobs' part of the launcher's own update against the real local service: a release that
// names a newer launcher is staged and ends the job, unless this launcher cannot replace itself,
// and then the job goes on with the game as if there were no launcher update.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "selfupdate/layout.h"
#include "selfupdate/selfupdate.h"
#include "tests/engine_world.h"

namespace fs = std::filesystem;

namespace vendrel::testing {
namespace {

// A folder the player cannot create files in: a read-only volume mounted there (root passes
// every permission check), or else the folder's own permissions. Undone when it goes.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
#ifndef _WIN32
    mounted_ =
        std::system(("mount -t tmpfs -o ro,size=1m tmpfs '" + folder_.string() + "' 2>/dev/null")
                        .c_str()) == 0;
    if (!mounted_) fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
#endif
  }
  ~ReadOnlyFolder() {
#ifndef _WIN32
    if (mounted_) (void)std::system(("umount '" + folder_.string() + "'").c_str());
    fs::permissions(folder_, fs::perms::owner_all);
#endif
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

 private:
  fs::path folder_;
  bool mounted_ = false;
};

TEST(EngineSelfUpdate, a_newer_launcher_is_staged_once_and_ends_the_job) {
  EngineWorld world;
  world.publish("1.0.0", "2.0.0");
  const fs::path app = world.root().make_folder("app");
  world.run_as(LauncherSelf{"1.9.0", app / world.keys().trust().launcher_entry});
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  EXPECT_TRUE(world.engine().launcher_staged());
  // The job ended after staging: the game comes with the new launcher.
  EXPECT_FALSE(world.engine().installed());
  const SelfUpdatePaths paths{world.data_folder()};
  ASSERT_TRUE(fs::exists(paths.staged_release()));
#ifndef _WIN32
  EXPECT_EQ(fs::status(paths.staging()).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& entry : fs::recursive_directory_iterator(paths.staging()))
    EXPECT_EQ(entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none)
        << entry.path();
#endif

  // Staged and still sound: a second check downloads nothing of it again, so it does not miss
  // the chunks the service no longer has.
  const auto staged_at = fs::last_write_time(paths.staged_release());
  fs::remove_all(world.root().path() / "service" / "chunks");
  world.restart_engine();
  ASSERT_EQ(world.run(JobKind::check), std::nullopt);
  EXPECT_TRUE(world.engine().launcher_staged());
  EXPECT_EQ(fs::last_write_time(paths.staged_release()), staged_at);
}

TEST(EngineSelfUpdate, a_launcher_that_cannot_replace_itself_declines_and_installs_the_game) {
  EngineWorld world;
  world.publish("1.0.0", "2.0.0");
  const fs::path app = world.root().make_folder("app");
  ReadOnlyFolder read_only(app);
  if (folder_is_writable(app)) GTEST_SKIP() << "no read-only folder here (root without mount)";
  for (JobKind kind : {JobKind::install, JobKind::update}) {
    world.run_as(LauncherSelf{"1.9.0", app / world.keys().trust().launcher_entry});
    ASSERT_EQ(world.run(kind), std::nullopt);
    EXPECT_FALSE(world.engine().launcher_staged());
    EXPECT_FALSE(fs::exists(SelfUpdatePaths{world.data_folder()}.staging()));
  }
  ASSERT_TRUE(world.engine().installed());
  EXPECT_EQ(world.engine().installed()->release.version, "1.0.0");
}

TEST(EngineSelfUpdate, a_launcher_rolled_back_before_is_declined_unless_the_player_asks) {
  EngineWorld world;
  world.publish("1.0.0", "2.0.0");
  const fs::path app = world.root().make_folder("app");
  ASSERT_TRUE(record_rolled_back(world.data_folder(), "2.0.0"));
  world.run_as(LauncherSelf{"1.9.0", app / world.keys().trust().launcher_entry});
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  EXPECT_FALSE(world.engine().launcher_staged());
  ASSERT_TRUE(world.engine().installed());
  ASSERT_EQ(world.run(JobKind::update), std::nullopt);
  EXPECT_TRUE(world.engine().launcher_staged());
}

TEST(EngineSelfUpdate, a_launcher_a_package_manager_installed_never_replaces_itself) {
  // The folder is writable here (run as root, as the package's folder is for root): the marker
  // the package installs beside the launcher is what keeps its files the package manager's.
  EngineWorld world;
  world.publish("1.0.0", "2.0.0");
  const fs::path app = world.root().make_folder("app");
  world.root().write(fs::path("app") / std::string(package_marker_name), "dpkg\n");
  ASSERT_TRUE(folder_is_writable(app));
  const LauncherSelf self{"1.9.0", app / world.keys().trust().launcher_entry};
  for (JobKind kind : {JobKind::install, JobKind::update}) {
    world.run_as(self);
    ASSERT_EQ(world.run(kind), std::nullopt);
    EXPECT_FALSE(world.engine().launcher_staged());
    EXPECT_FALSE(fs::exists(SelfUpdatePaths{world.data_folder()}.staging()));
    // Told once, on the first check that saw the version; not again at later starts.
    const auto& told = world.engine().state().launcher_from_package_manager;
    if (kind == JobKind::install) {
      ASSERT_TRUE(told);
      EXPECT_EQ(*told, "2.0.0");
    } else {
      EXPECT_FALSE(told);
    }
  }
  ASSERT_TRUE(world.engine().installed());
  EXPECT_EQ(world.engine().installed()->release.version, "1.0.0");
}

}  // namespace
}  // namespace vendrel::testing
