// Game launch through the engine: the real sample game as the child process, started from the
// active build, with rollback when a fresh build fails right away.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "install/installed_build.h"
#include "install/slots.h"
#include "install/verify_build.h"
#include "platform/path_attributes.h"
#include "platform/random.h"
#include "tests/engine_world.h"

namespace fs = std::filesystem;

namespace vendrel::testing {
namespace {

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string path_text(const fs::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Two releases installed one after the other: 2.0.0 active, 1.0.0 previous.
void install_two_releases(EngineWorld& world) {
  world.publish("1.0.0");
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  world.publish("2.0.0");
  ASSERT_EQ(world.run(JobKind::check), std::nullopt);
  ASSERT_EQ(world.engine().installed()->release.version, "2.0.0");
}

TEST(EngineLaunch, play_starts_the_entry_in_its_build_folder) {
  EngineWorld world;
  world.publish("1.0.0");
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  const fs::path record = world.root().path() / "record.txt";
  ScopedEnvironment record_env("VENDREL_SAMPLE_RECORD", path_text(record));
  ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", "0");

  struct Case {
    JobKind kind;
    std::vector<std::string> arguments;
  };
  for (const Case& c : {Case{JobKind::play, {}}, Case{JobKind::play_offline, {"arg=-Room=solo"}}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    fs::remove(record);
    EXPECT_EQ(world.run(c.kind), std::nullopt);
    auto lines = read_lines(record);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(fs::path(lines[0].substr(4)), world.engine().installed()->build_folder);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.arguments);
  }
}

// The whole road of a player whose library folder lies deeper than the 260 characters the
// plain form of a Win32 path stops at (folder names made here): install, update, play, uninstall.
TEST(EngineLaunch, a_library_deeper_than_260_characters_installs_updates_plays_and_uninstalls) {
  EngineWorld world;
  fs::path library = world.root().path();
  for (int level = 1; level <= 5; ++level)
    library /= "segment0" + std::to_string(level) + "_" + platform::random_alphanumeric(41);
  library /= "Vendrel Game";
  ASSERT_GT(path_text(library).size(), 260u);
  world.use_library(library);

  install_two_releases(world);
  const fs::path record = world.root().path() / "record.txt";
  ScopedEnvironment record_env("VENDREL_SAMPLE_RECORD", path_text(record));
  ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", "0");
  EXPECT_EQ(world.run(JobKind::play), std::nullopt);
  EXPECT_FALSE(read_lines(record).empty());  // the game ran
  EXPECT_EQ(world.engine().installed()->release.version, "2.0.0");

  EXPECT_EQ(world.run(JobKind::uninstall), std::nullopt);
  auto store = platform::read_own_attributes(world.store_folder());
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_EQ(store->kind, platform::PathKind::missing);
}

TEST(EngineLaunch, game_running_shows_and_holds_off_other_jobs) {
  EngineWorld world;
  world.publish("1.0.0");
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  ScopedEnvironment after_env("VENDREL_SAMPLE_EXIT_AFTER_MS", "1500");
  Engine& engine = world.engine();
  engine.start(JobKind::play);
  const auto progress = engine.progress();
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::game_running; }));
  engine.start(JobKind::uninstall);
  EXPECT_EQ(engine.activity(), Activity::game_running);
  EXPECT_EQ(engine.progress(), progress);
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::idle; }));
  EXPECT_EQ(engine.last_error(), std::nullopt);
  EXPECT_TRUE(engine.installed());
}

TEST(EngineLaunch, early_failure_rolls_back_and_check_refuses_the_rejected_release) {
  EngineWorld world;
  install_two_releases(world);
  Engine& engine = world.engine();
  const std::string failed_fingerprint = engine.installed()->release.fingerprint;
  {
    ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", "3");
    EXPECT_EQ(world.run(JobKind::play), "Vendrel exited with exit code: 3");
  }
  ASSERT_TRUE(engine.installed());
  EXPECT_EQ(engine.installed()->release.version, "1.0.0");
  EXPECT_EQ(engine.installed()->rejected, failed_fingerprint);
  EXPECT_TRUE(engine.update_available());
  // The window words it as the launcher doing its work, naming the build that failed; the
  // game's exit stays the text under it.
  EXPECT_EQ(engine.state().last_error_kind, ErrorKind::rolled_back);
  EXPECT_EQ(engine.state().rolled_back_version, "2.0.0");

  EXPECT_EQ(world.run(JobKind::check),
            "The previous version was restored. Select Update to try again.");
  EXPECT_EQ(engine.state().last_error_kind, ErrorKind::held_back);
  EXPECT_EQ(engine.state().rolled_back_version, std::nullopt);
  EXPECT_EQ(engine.installed()->release.version, "1.0.0");
  EXPECT_FALSE(engine.offline());

  EXPECT_EQ(world.run(JobKind::update), std::nullopt);
  EXPECT_EQ(engine.installed()->release.version, "2.0.0");
  EXPECT_EQ(engine.installed()->rejected, std::nullopt);

  // Without a previous build the failure is reported and nothing changes.
  {
    auto slots = load_slots(world.store_folder());
    ASSERT_TRUE(slots);
    slots->previous.reset();
    ASSERT_TRUE(save_slots(*slots, world.store_folder()));
  }
  ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", "0xC0000005");
#ifdef _WIN32
  EXPECT_EQ(world.run(JobKind::play), "Vendrel exited with exit code: 0xc0000005");
#else
  // POSIX keeps only the low 8 bits of an exit code.
  EXPECT_EQ(world.run(JobKind::play), "Vendrel exited with exit code: 5");
#endif
  EXPECT_EQ(engine.installed()->release.version, "2.0.0");
  EXPECT_EQ(engine.state().last_error_kind, ErrorKind::game_failed);
  EXPECT_EQ(engine.state().rolled_back_version, std::nullopt);
}

TEST(EngineLaunch, rollback_window_ends_after_29_whole_seconds) {
  struct Case {
    int elapsed_ms;
    const char* active_after;
  };
  for (const Case& c : {Case{29999, "1.0.0"}, Case{30000, "2.0.0"}}) {
    SCOPED_TRACE(c.elapsed_ms);
    auto clock = std::make_shared<ManualClock>();
    EngineWorld world(clock);
    install_two_releases(world);
    ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", "2");
    ScopedEnvironment after_env("VENDREL_SAMPLE_EXIT_AFTER_MS", "1500");
    Engine& engine = world.engine();
    engine.start(JobKind::play);
    ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::game_running; }));
    clock->advance(std::chrono::milliseconds(c.elapsed_ms));
    ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::idle; }));
    EXPECT_EQ(engine.last_error(), "Vendrel exited with exit code: 2");
    EXPECT_EQ(engine.installed()->release.version, c.active_after);
  }
}

TEST(EngineLaunch, a_build_that_ran_cleanly_is_not_rolled_back_until_the_next_update) {
  struct Case {
    const char* clean_run;
    const char* exit;
    int elapsed_ms;
  };
  for (const Case& c : {Case{"exit code 0", "0", 0}, Case{"30 s, then a crash", "4", 30000}}) {
    SCOPED_TRACE(c.clean_run);
    auto clock = std::make_shared<ManualClock>();
    EngineWorld world(clock);
    install_two_releases(world);
    Engine& engine = world.engine();
    {
      ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", c.exit);
      ScopedEnvironment after_env("VENDREL_SAMPLE_EXIT_AFTER_MS", "1500");
      engine.start(JobKind::play);
      ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::game_running; }));
      clock->advance(std::chrono::milliseconds(c.elapsed_ms));
      ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::idle; }));
      EXPECT_EQ(engine.installed()->release.version, "2.0.0");
    }
    // A crash at once after the clean run is the game's, not the update's; a restarted
    // launcher knows that too.
    ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", "3");
    world.restart_engine();
    Engine& again = world.engine();
    EXPECT_EQ(world.run(JobKind::play), "Vendrel exited with exit code: 3");
    EXPECT_EQ(again.installed()->release.version, "2.0.0");

    // The next update has yet to prove itself.
    world.publish("3.0.0");
    ASSERT_EQ(world.run(JobKind::check), std::nullopt);
    ASSERT_EQ(again.installed()->release.version, "3.0.0");
    EXPECT_EQ(world.run(JobKind::play), "Vendrel exited with exit code: 3");
    EXPECT_EQ(again.installed()->release.version, "2.0.0");
  }
}

TEST(EngineLaunch, a_rollback_that_fails_reports_the_game_first_then_the_rollback) {
  EngineWorld world;
  install_two_releases(world);
  auto slots = load_slots(world.store_folder());
  ASSERT_TRUE(slots && slots->previous);
  // A folder where the fallback's file should be: nothing the launcher may remove to mend it.
  const fs::path course = world.store_folder() / *slots->previous / "assets" / "course.txt";
  fs::remove(course);
  fs::create_directory(course);
  ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", "3");
  const auto failure = world.run(JobKind::play);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with(
      "Vendrel exited with exit code: 3: The previous version could not be restored: "
      "Damaged file: assets/course.txt: Size mismatch"))
      << *failure;
  EXPECT_EQ(world.engine().installed()->release.version, "2.0.0");
  // The fallback that could not be restored is let go, and installed.json says so.
  slots = load_slots(world.store_folder());
  ASSERT_TRUE(slots);
  EXPECT_EQ(slots->previous, std::nullopt);
}

// A game that saves its settings into a file it ships, then crashes right after an update: the
// previous build comes back exactly as released, whether the volume cloned the file or the two
// builds shared it.
TEST(EngineLaunch, a_game_that_writes_into_its_own_file_and_crashes_rolls_back_to_a_whole_build) {
  EngineWorld world;
  install_two_releases(world);
  {
    ScopedEnvironment write_env("VENDREL_SAMPLE_WRITE_INTO", "assets/config.ini");
    ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", "3");
    EXPECT_EQ(world.run(JobKind::play), "Vendrel exited with exit code: 3");
  }
  ASSERT_TRUE(world.engine().installed());
  EXPECT_EQ(world.engine().installed()->release.version, "1.0.0");
  auto restored = load_installed(world.store_folder(), world.keys().trust());
  ASSERT_TRUE(restored) << restored.error().text();
  JobProgress progress;
  EXPECT_TRUE(verify_build(restored->folder, restored->game(), progress));
  // And it plays.
  ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", "0");
  EXPECT_EQ(world.run(JobKind::play), std::nullopt);
}

TEST(EngineLaunch, repairing_the_active_build_keeps_the_good_fallback) {
  EngineWorld world;
  install_two_releases(world);
  auto before = load_slots(world.store_folder());
  ASSERT_TRUE(before && before->previous);
  fs::resize_file(world.engine().installed()->build_folder / "assets" / "course.txt", 3);
  ASSERT_EQ(world.run(JobKind::verify), std::nullopt);

  auto after = load_slots(world.store_folder());
  ASSERT_TRUE(after);
  EXPECT_NE(after->active, before->active);
  EXPECT_EQ(after->previous, before->previous);
  EXPECT_FALSE(fs::exists(world.store_folder() / before->active));

  // An early crash of the repaired build lands on the good old build.
  ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", "3");
  EXPECT_EQ(world.run(JobKind::play), "Vendrel exited with exit code: 3");
  EXPECT_EQ(world.engine().installed()->release.version, "1.0.0");
}

TEST(EngineLaunch, damaged_build_asks_for_verify_and_repair) {
  EngineWorld world;
  world.publish("1.0.0");
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  fs::resize_file(world.engine().installed()->build_folder / "assets" / "course.txt", 3);
  EXPECT_EQ(world.run(JobKind::play),
            "Run Verify & repair: Damaged file: assets/course.txt: Size mismatch");
}

TEST(EngineLaunch, nothing_installed_fails_to_play) {
  EngineWorld world;
  auto error = world.run(JobKind::play_offline);
  EXPECT_TRUE(error.has_value());
}

#ifndef _WIN32
TEST(EngineLaunch, game_that_cannot_start_rolls_back) {
  EngineWorld world;
  install_two_releases(world);
  // Without any execute permission even root cannot run the entry; its content still verifies.
  const fs::path entry = world.engine().installed()->build_folder / world.keys().trust().game_entry;
  fs::permissions(entry, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto error = world.run(JobKind::play);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("Could not start ", 0), 0u) << *error;
  EXPECT_NE(error->find("Permission denied"), std::string::npos) << *error;
  EXPECT_EQ(world.engine().installed()->release.version, "1.0.0");
}

TEST(EngineLaunch, death_by_signal_names_the_signal_and_rolls_back) {
  EngineWorld world;
  install_two_releases(world);
  ScopedEnvironment signal_env("VENDREL_SAMPLE_SIGNAL", "11");
  EXPECT_EQ(world.run(JobKind::play), "Vendrel exited with signal: 11 (SIGSEGV)");
  EXPECT_EQ(world.engine().installed()->release.version, "1.0.0");
}
#endif

}  // namespace
}  // namespace vendrel::testing
