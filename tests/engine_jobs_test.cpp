// The engine's jobs as the window drives them: start() and poll() against a real local update
// service and a real store.
#include <gtest/gtest.h>

#include <fstream>

#include "install/slots.h"
#include "tests/engine_world.h"

namespace fs = std::filesystem;

namespace vendrel::testing {
namespace {

TEST(EngineJobs, install_then_check_with_nothing_new_ends_without_error) {
  EngineWorld world;
  world.publish("1.0.0");
  Engine& engine = world.engine();
  EXPECT_FALSE(engine.installed());

  EXPECT_EQ(world.run(JobKind::install), std::nullopt);
  ASSERT_TRUE(engine.installed());
  EXPECT_EQ(engine.installed()->release.version, "1.0.0");
  ASSERT_TRUE(engine.remote());
  EXPECT_EQ(engine.remote()->version, "1.0.0");
  EXPECT_EQ(engine.remote()->notes.en, "Release 1.0.0");
  EXPECT_EQ(engine.remote()->protocol, 1u);
  EXPECT_EQ(engine.remote()->items.size(), 2u);
  EXPECT_FALSE(engine.update_available());
  EXPECT_TRUE(fs::is_regular_file(world.data_folder() / "latest.json"));
  const std::string slot = active_slot(world.store_folder());

  EXPECT_EQ(world.run(JobKind::check), std::nullopt);
  EXPECT_FALSE(engine.verified());
  EXPECT_FALSE(engine.offline());
  EXPECT_EQ(active_slot(world.store_folder()), slot);

  // The status thread answered by now or soon: the first frame asked for it.
  EXPECT_TRUE(world.poll_until([&] { return engine.status().has_value(); }));
  EXPECT_EQ(engine.status()->players, 3u);
}

TEST(EngineJobs, check_installs_a_newer_release) {
  EngineWorld world;
  world.publish("1.0.0");
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  world.publish("1.1.0");

  // A new engine (the launcher started again) sees the installed build and the fresh release.
  world.restart_engine();
  Engine& engine = world.engine();
  ASSERT_TRUE(engine.installed());
  EXPECT_EQ(world.run(JobKind::check), std::nullopt);
  ASSERT_TRUE(engine.installed());
  EXPECT_EQ(engine.installed()->release.version, "1.1.0");
  EXPECT_FALSE(engine.update_available());
  auto slots = load_slots(world.store_folder());
  ASSERT_TRUE(slots);
  EXPECT_TRUE(slots->previous.has_value());
}

TEST(EngineJobs, second_start_while_a_job_runs_is_dropped) {
  EngineWorld world;
  world.publish("1.0.0");
  Engine& engine = world.engine();
  engine.start(JobKind::install);
  engine.set_paused(true);
  const auto progress = engine.progress();
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::installing; }));

  for (JobKind kind : {JobKind::check, JobKind::verify, JobKind::play, JobKind::uninstall}) {
    SCOPED_TRACE(static_cast<int>(kind));
    engine.start(kind);
    EXPECT_EQ(engine.progress(), progress);
    EXPECT_EQ(engine.activity(), Activity::installing);
  }
  engine.set_paused(false);
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::idle; }));
  EXPECT_EQ(engine.last_error(), std::nullopt);
  EXPECT_TRUE(engine.installed());
}

TEST(EngineJobs, stop_during_install_ends_with_stopped) {
  EngineWorld world;
  world.publish("1.0.0");
  Engine& engine = world.engine();
  engine.start(JobKind::install);
  engine.set_paused(true);
  engine.stop();
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::idle; }));
  EXPECT_EQ(engine.last_error(), "Stopped");
  EXPECT_FALSE(engine.installed());
}

TEST(EngineJobs, failed_check_sets_offline_only_with_a_game_installed) {
  EngineWorld world;
  Engine& engine = world.engine();

  // Nothing published yet: the service answers 404.
  EXPECT_EQ(world.run(JobKind::check), "Update service returned 404");
  EXPECT_FALSE(engine.offline());
  EXPECT_FALSE(engine.installed());

  world.publish("1.0.0");
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  world.withdraw_release();
  EXPECT_EQ(world.run(JobKind::check), "Update service returned 404");
  EXPECT_TRUE(engine.offline());
  EXPECT_TRUE(engine.installed());

  // The next start clears the error; a failed Install is not "offline".
  EXPECT_EQ(world.run(JobKind::install), "Update service returned 404");
  EXPECT_FALSE(engine.offline());
}

TEST(EngineJobs, verify_sets_verified_and_repairs_a_damaged_build) {
  EngineWorld world;
  Engine& engine = world.engine();
  world.publish("1.0.0");
  EXPECT_EQ(world.run(JobKind::verify), "No installed game");
  EXPECT_FALSE(engine.verified());

  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  EXPECT_FALSE(engine.verified());
  EXPECT_EQ(world.run(JobKind::verify), std::nullopt);
  EXPECT_TRUE(engine.verified());
  const fs::path build = engine.installed()->build_folder;

  {
    std::ofstream damage(build / "assets" / "course.txt", std::ios::binary | std::ios::trunc);
    damage << "Dorari Ravada, release 9.9.9\n";
  }
  EXPECT_EQ(world.run(JobKind::verify), std::nullopt);
  EXPECT_TRUE(engine.verified());
  ASSERT_TRUE(engine.installed());
  EXPECT_NE(engine.installed()->build_folder, build);

  // Offline, Verify checks the installed build against its own release.
  world.withdraw_release();
  EXPECT_EQ(world.run(JobKind::verify), std::nullopt);
  EXPECT_TRUE(engine.verified());

  // Any other job ending well leaves the flag clear.
  EXPECT_EQ(world.run(JobKind::uninstall), std::nullopt);
  EXPECT_FALSE(engine.verified());
}

TEST(EngineJobs, uninstall_removes_the_game_and_keeps_other_files) {
  EngineWorld world;
  world.publish("1.0.0");
  Engine& engine = world.engine();
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  const fs::path build = engine.installed()->build_folder;
  world.root().write(fs::relative(build / "saves" / "round.sav", world.root().path()), "18");

  EXPECT_EQ(world.run(JobKind::uninstall), std::nullopt);
  EXPECT_FALSE(engine.installed());
  EXPECT_FALSE(fs::exists(world.store_folder() / "installed.json"));
  EXPECT_FALSE(fs::exists(build / world.keys().trust().game_entry));
  EXPECT_TRUE(fs::exists(build / "saves" / "round.sav"));
  EXPECT_EQ(world.run(JobKind::uninstall), std::nullopt);
}

TEST(EngineJobs, library_change_reloads_the_installed_state_off_the_window_thread) {
  EngineWorld world;
  world.publish("1.0.0");
  Engine& engine = world.engine();
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);

  engine.settings().library = world.root().path() / "elsewhere";
  engine.library_changed();
  EXPECT_TRUE(engine.installed());  // the answer arrives through poll()
  EXPECT_TRUE(world.poll_until([&] { return !engine.installed().has_value(); }));

  engine.settings().library = world.library_folder();
  engine.library_changed();
  EXPECT_TRUE(world.poll_until([&] { return engine.installed().has_value(); }));
}

TEST(EngineJobs, status_is_fetched_on_the_first_frame_then_every_45_seconds) {
  auto clock = std::make_shared<ManualClock>();
  EngineWorld world(clock);
  Engine& engine = world.engine();
  EXPECT_FALSE(engine.status());
  ASSERT_TRUE(world.poll_until([&] { return engine.status().has_value(); }));
  EXPECT_EQ(engine.status()->players, 3u);

  const fs::path service = world.root().path() / "service";
  ASSERT_TRUE(write_status(service, ServiceStatus{5, 2, false, 1}));
  clock->advance(std::chrono::seconds(44));
  // Not due yet: however long the frames go on, no new answer arrives.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  world.poll_until([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(engine.status()->players, 3u);

  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(world.poll_until([&] { return engine.status() && engine.status()->players == 5; }));

  // A failed fetch leaves no stale status behind.
  fs::remove(service / "status.json");
  clock->advance(std::chrono::seconds(45));
  EXPECT_TRUE(world.poll_until([&] { return !engine.status().has_value(); }));
}

TEST(EngineJobs, save_settings_writes_them_and_reports_a_refusal) {
  EngineWorld world;
  Engine& engine = world.engine();
  engine.settings().limit_mib = 7;
  EXPECT_TRUE(engine.save_settings());
  EXPECT_EQ(engine.progress()->limit_mib.load(), 7u);
  auto saved = load_settings(world.data_folder());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->limit_mib, 7u);

  engine.settings().library = "relative/folder";
  EXPECT_FALSE(engine.save_settings());
  EXPECT_EQ(engine.last_error(), "Choose an absolute install path");
}

}  // namespace
}  // namespace vendrel::testing
