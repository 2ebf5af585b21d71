// The engine's jobs as the window drives them: start() and poll() against a real local update
// service and a real store.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "install/move_store.h"
#include "install/slots.h"
#include "platform/path_text.h"
#include "shell/settings.h"
#include "testing/scoped_environment.h"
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
  EXPECT_EQ(engine.remote()->items.size(), 3u);  // the entry, course.txt and config.ini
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
  ASSERT_TRUE(world.wait_for_installed_state());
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
  EXPECT_EQ(engine.state().repaired, (RepairSummary{0, 0}));
  const fs::path build = engine.installed()->build_folder;

  {
    std::ofstream damage(build / "assets" / "course.txt", std::ios::binary | std::ios::trunc);
    damage << "Dorari Ravada, release 9.9.9\n";
  }
  {
    // One byte changed, the size kept: only its hash tells.
    std::fstream flip(build / world.keys().trust().game_entry,
                      std::ios::binary | std::ios::in | std::ios::out);
    flip.seekg(100);
    const char byte = static_cast<char>(flip.get() ^ 0x5a);
    flip.seekp(100);
    flip.put(byte);
  }
  const std::size_t served_before = world.service().requests().size();
  EXPECT_EQ(world.run(JobKind::verify), std::nullopt);
  EXPECT_TRUE(engine.verified());
  ASSERT_TRUE(engine.installed());
  EXPECT_NE(engine.installed()->build_folder, build);
  // Both files mended, and what they took from the service counted as the service sent it.
  std::uint64_t chunk_bytes = 0;
  const std::vector<ServedRequest> served = world.service().requests();
  for (std::size_t i = served_before; i < served.size(); ++i)
    if (served[i].target.starts_with("/chunks/")) chunk_bytes += served[i].body_bytes;
  ASSERT_TRUE(engine.state().repaired);
  EXPECT_EQ(engine.state().repaired->files, 2u);
  EXPECT_EQ(engine.state().repaired->fetched_bytes, chunk_bytes);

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

  Settings settings = engine.settings();
  settings.library = world.root().path() / "elsewhere";
  ASSERT_TRUE(engine.change_settings(settings));
  EXPECT_EQ(engine.store_folder(), world.root().path() / "elsewhere" / ".vendrel");
  EXPECT_TRUE(engine.installed());  // the answer arrives through poll()
  EXPECT_TRUE(world.poll_until([&] { return !engine.installed().has_value(); }));

  settings.library = world.library_folder();
  ASSERT_TRUE(engine.change_settings(settings));
  EXPECT_TRUE(world.poll_until([&] { return engine.installed().has_value(); }));
}

TEST(EngineJobs, the_store_is_read_off_the_window_thread_from_the_first_frame) {
  EngineWorld world;
  world.publish("1.0.0");
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);

  // A launcher started again: the engine is made without reading the store.
  world.restart_engine();
  Engine& engine = world.engine();
  EXPECT_FALSE(engine.state().installed_known);
  EXPECT_FALSE(engine.installed());
  ASSERT_TRUE(world.wait_for_installed_state());
  ASSERT_TRUE(engine.installed());
  EXPECT_EQ(engine.installed()->release.version, "1.0.0");

  // A start-up check racing the first load: whichever answers first, the job's end stands.
  world.restart_engine();
  Engine& again = world.engine();
  again.start(JobKind::uninstall);
  ASSERT_TRUE(world.poll_until([&] { return again.activity() == Activity::idle; }));
  EXPECT_TRUE(again.state().installed_known);
  EXPECT_FALSE(again.installed());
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

TEST(EngineJobs, settings_changes_are_written_in_order_and_the_last_one_wins) {
  EngineWorld world;
  Engine& engine = world.engine();
  Settings settings = engine.settings();

  // Unchanged settings are no change.
  EXPECT_TRUE(engine.change_settings(settings));

  for (std::uint64_t limit = 1; limit <= 20; ++limit) {
    settings.limit_mib = limit;
    settings.german = limit % 2 == 0;
    ASSERT_TRUE(engine.change_settings(settings));
    // The engine's copy and the running job's limit follow at once; the file follows later.
    EXPECT_EQ(engine.settings().limit_mib, limit);
    EXPECT_EQ(engine.progress()->limit_mib.load(), limit);
  }
  auto on_disk = [&]() -> std::optional<Settings> {
    auto saved = load_settings(world.data_folder());
    return saved ? std::optional<Settings>(*saved) : std::nullopt;
  };
  ASSERT_TRUE(world.poll_until([&] {
    auto saved = on_disk();
    return saved && saved->limit_mib == 20;
  }));
  EXPECT_EQ(on_disk()->library, world.library_folder());
  EXPECT_TRUE(on_disk()->german);
  EXPECT_EQ(engine.last_error(), std::nullopt);
}

TEST(EngineJobs, settings_that_cannot_be_saved_are_refused_and_change_nothing) {
  EngineWorld world;
  Engine& engine = world.engine();
  Settings settings = engine.settings();
  settings.library = "relative/folder";
  settings.limit_mib = 7;
  EXPECT_FALSE(engine.change_settings(settings));
  EXPECT_EQ(engine.last_error(), "Choose an absolute install path");
  EXPECT_EQ(engine.settings().library, world.library_folder());
  EXPECT_EQ(engine.settings().limit_mib, 0u);
  EXPECT_EQ(engine.progress()->limit_mib.load(), 0u);
}

TEST(EngineJobs, a_failed_settings_write_shows_its_message_until_a_write_succeeds) {
  EngineWorld world;
  Engine& engine = world.engine();
  // The data folder is a file: no settings.json can be written into it.
  fs::remove_all(world.data_folder());
  world.root().write("data", "not a folder");

  Settings settings = engine.settings();
  settings.minimize = false;
  ASSERT_TRUE(engine.change_settings(settings));
  ASSERT_TRUE(world.poll_until([&] { return engine.last_error().has_value(); }));
  // The top-level message alone, without its causes.
  EXPECT_EQ(engine.last_error(),
            "Could not save " + path_text(world.data_folder() / "settings.json"));

  fs::remove(world.data_folder());
  fs::create_directories(world.data_folder());
  settings.limit_mib = 5;
  ASSERT_TRUE(engine.change_settings(settings));
  EXPECT_TRUE(world.poll_until([&] { return !engine.last_error().has_value(); }));
  auto saved = load_settings(world.data_folder());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->limit_mib, 5u);
  EXPECT_FALSE(saved->minimize);
}

TEST(EngineJobs, save_settings_writes_the_current_ones) {
  EngineWorld world;
  Engine& engine = world.engine();
  EXPECT_TRUE(engine.save_settings());
  EXPECT_TRUE(world.poll_until([&] {
    return load_settings(world.data_folder()).has_value() &&
           fs::exists(world.data_folder() / "settings.json");
  }));
  EXPECT_EQ(load_settings(world.data_folder())->library, world.library_folder());
}

TEST(EngineJobs, a_check_that_succeeds_fetches_the_status_at_once) {
  auto clock = std::make_shared<ManualClock>();
  EngineWorld world(clock);
  Engine& engine = world.engine();
  const fs::path service = world.root().path() / "service";
  // The service is down at the start: no status, and the check fails.
  fs::remove(service / "status.json");
  EXPECT_EQ(world.run(JobKind::check), "Update service returned 404");
  EXPECT_FALSE(engine.status());

  // It comes back; the clock stands still, so only the check's success can fetch the status.
  ASSERT_TRUE(write_status(service, ServiceStatus{4, 2, false, 1}));
  world.publish("1.0.0");
  EXPECT_EQ(world.run(JobKind::check), std::nullopt);
  EXPECT_TRUE(world.poll_until([&] { return engine.status().has_value(); }));
  EXPECT_EQ(engine.status()->players, 4u);
}

TEST(EngineJobs, cancel_stops_the_download_keeps_what_it_finished_and_changes_nothing_else) {
  // Chunks come slowly, so the download is still running when the player cancels it.
  EngineWorld world(nullptr, WorldKeys::fresh,
                    {{{ServiceSite::updates, "~ ^/chunks/", "limit_rate 64k;"}}});
  world.publish("1.0.0");
  Engine& engine = world.engine();
  const fs::path chunks = world.store_folder() / "chunks";
  // What the cache keeps for the next run: downloaded chunks, and whole files the download
  // finished.
  auto cached = [&] {
    std::size_t count = 0;
    std::error_code ignored;
    for (auto it = fs::directory_iterator(chunks, ignored); it != fs::directory_iterator(); ++it)
      if (it->is_regular_file() && it->path().extension() != ".part") ++count;
    return count;
  };
  // The small text file is written whole while the game's program still downloads.
  const std::uintmax_t course_size = std::string("Dorari Ravada, release 1.0.0\n").size();
  auto course_finished = [&] {
    std::error_code ignored;
    for (auto it = fs::directory_iterator(world.store_folder(), ignored);
         it != fs::directory_iterator(); ++it) {
      if (!it->path().filename().string().starts_with("build-")) continue;
      std::error_code code;
      if (fs::file_size(it->path() / "assets" / "course.txt", code) == course_size && !code)
        return true;
    }
    return false;
  };

  engine.start(JobKind::install);
  ASSERT_TRUE(world.poll_until(course_finished));
  engine.cancel();
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::idle; }));
  // The player asked for the stop: no error line, nothing installed, the finished file kept.
  EXPECT_EQ(engine.last_error(), std::nullopt);
  EXPECT_FALSE(engine.offline());
  EXPECT_FALSE(engine.installed());
  EXPECT_FALSE(fs::exists(world.store_folder() / "installed.json"));
  const std::size_t kept = cached();
  EXPECT_GT(kept, 0u);
  ASSERT_TRUE(engine.remote());

  // stop() is the engine's own stop, which does report.
  engine.start(JobKind::install);
  engine.set_paused(true);
  engine.stop();
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::idle; }));
  EXPECT_EQ(engine.last_error(), "Stopped");
  EXPECT_GE(cached(), kept);
}

TEST(EngineJobs, cancel_during_an_update_keeps_the_installed_build) {
  EngineWorld world(nullptr, WorldKeys::fresh,
                    {{{ServiceSite::updates, "~ ^/chunks/", "limit_rate 64k;"}}});
  world.publish("1.0.0");
  Engine& engine = world.engine();
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  const std::string slot = active_slot(world.store_folder());
  world.publish("1.1.0");

  engine.start(JobKind::update);
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::installing; }));
  engine.cancel();
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::idle; }));
  EXPECT_EQ(engine.last_error(), std::nullopt);
  EXPECT_EQ(active_slot(world.store_folder()), slot);
  ASSERT_TRUE(engine.installed());
  EXPECT_EQ(engine.installed()->release.version, "1.0.0");
  EXPECT_TRUE(engine.update_available());
}

fs::path manifest_of(const EngineWorld& world) {
  return world.root().path() / "service" / "updates" / "stable" / "manifest.json";
}

// The service folder's manifest with one character of its signature changed; returns the
// manifest as it was.
std::string tamper_with_the_signature(const EngineWorld& world) {
  std::string text;
  {
    std::ifstream in(manifest_of(world), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string original = text;
  const std::size_t at = text.find("\"signature\"");
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return original;
  const std::size_t value = text.find('"', text.find(':', at)) + 1;
  text[value + 3] = text[value + 3] == 'A' ? 'B' : 'A';
  std::ofstream(manifest_of(world), std::ios::binary | std::ios::trunc) << text;
  return original;
}

TEST(EngineJobs, a_tampered_release_is_refused_as_unverified_and_changes_nothing) {
  EngineWorld world;
  Engine& engine = world.engine();
  world.publish("1.0.0");
  const std::string signed_text = tamper_with_the_signature(world);
  EXPECT_EQ(world.run(JobKind::install), "Release signature invalid");
  EXPECT_EQ(engine.state().last_error_kind, ErrorKind::unverified);
  EXPECT_FALSE(engine.installed());

  std::ofstream(manifest_of(world), std::ios::binary | std::ios::trunc) << signed_text;
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  world.publish("1.1.0");
  tamper_with_the_signature(world);
  EXPECT_EQ(world.run(JobKind::check), "Release signature invalid");
  EXPECT_EQ(engine.state().last_error_kind, ErrorKind::unverified);
  EXPECT_EQ(engine.installed()->release.version, "1.0.0");
}

// A release published while the window stays open is found by the engine's own look, on the
// engine's clock, without a job and without installing it: it shows as an update, with what
// the update fetches.
TEST(EngineJobs, a_release_published_while_open_is_found_by_the_steady_look) {
  auto clock = std::make_shared<ManualClock>();
  EngineWorld world(clock);
  Engine& engine = world.engine();
  world.publish("1.0.0");
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  world.publish("1.1.0");

  clock->advance(std::chrono::minutes(14));
  for (int i = 0; i < 20; ++i) engine.poll();
  EXPECT_FALSE(engine.looking());
  EXPECT_EQ(engine.remote()->version, "1.0.0");

  // Past 15 minutes and the largest spread of a quarter more.
  clock->advance(std::chrono::minutes(5));
  engine.poll();
  EXPECT_TRUE(engine.looking());
  EXPECT_EQ(engine.activity(), Activity::idle);
  ASSERT_TRUE(world.poll_until([&] { return !engine.looking(); }));
  ASSERT_TRUE(engine.remote());
  EXPECT_EQ(engine.remote()->version, "1.1.0");
  EXPECT_TRUE(engine.update_available());
  EXPECT_EQ(engine.installed()->release.version, "1.0.0");
  EXPECT_EQ(engine.last_error(), std::nullopt);
  // Only the file that changed is fetched.
  EXPECT_EQ(engine.remote()->update_from, engine.installed()->release.fingerprint);
  EXPECT_GT(engine.remote()->update_download_size, 0u);
  EXPECT_LT(engine.remote()->update_download_size, engine.remote()->download_size);

  // The game runs: no look, however long it runs; the one that fell due comes after it.
  ScopedEnvironment after_env("VENDREL_SAMPLE_EXIT_AFTER_MS", "3000");
  engine.start(JobKind::play_offline);
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::game_running; }));
  clock->advance(std::chrono::hours(5));
  for (int i = 0; i < 20; ++i) engine.poll();
  EXPECT_FALSE(engine.looking());
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::idle; }));
  EXPECT_EQ(engine.last_error(), std::nullopt);
  EXPECT_TRUE(engine.looking());
  ASSERT_TRUE(world.poll_until([&] { return !engine.looking(); }));
}

// After a check that could not reach the service, the status's return runs it again by itself,
// and what it finds takes the error line away.
TEST(EngineJobs, the_status_returning_runs_the_failed_check_again) {
  auto clock = std::make_shared<ManualClock>();
  EngineWorld world(clock);
  Engine& engine = world.engine();
  const fs::path status = world.root().path() / "service" / "status.json";
  const fs::path kept = world.root().path() / "status.kept";
  world.publish("1.0.0");
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);

  // The network goes: no status, no release.
  const fs::path manifest_kept = world.root().path() / "manifest.kept";
  fs::rename(status, kept);
  fs::rename(manifest_of(world), manifest_kept);
  clock->advance(std::chrono::seconds(45));
  ASSERT_TRUE(world.poll_until([&] {
    engine.poll();
    return !engine.status().has_value();
  }));
  EXPECT_EQ(world.run(JobKind::check), "Update service returned 404");
  EXPECT_EQ(engine.state().last_error_kind, ErrorKind::unreachable);
  EXPECT_TRUE(engine.offline());
  EXPECT_TRUE(engine.check_schedule().recovery_armed());

  // It comes back, with a new release.
  fs::rename(manifest_kept, manifest_of(world));
  world.publish("1.1.0");
  fs::rename(kept, status);
  clock->advance(std::chrono::seconds(45));
  ASSERT_TRUE(world.poll_until(
      [&] { return engine.remote() && engine.remote()->version == "1.1.0" && !engine.looking(); }));
  EXPECT_EQ(engine.last_error(), std::nullopt);
  EXPECT_FALSE(engine.offline());
  EXPECT_TRUE(engine.update_available());
  EXPECT_EQ(engine.activity(), Activity::idle);
  EXPECT_EQ(engine.installed()->release.version, "1.0.0");
}

// Moving the game: a job with progress, after which the settings on disk name the new folder;
// a refusal leaves everything as it was; a move a kill cut short after it was complete is
// finished by the next start, which makes the settings follow the game.
TEST(EngineJobs, a_moved_game_is_found_in_its_new_folder_and_the_settings_follow_it) {
  EngineWorld world;
  world.publish("1.0.0");
  Engine& engine = world.engine();
  ASSERT_EQ(world.run(JobKind::install), std::nullopt);
  const fs::path busy = world.root().path() / "busy";
  world.root().write("busy/notes.txt", "mine");

  engine.start_move(busy);
  EXPECT_EQ(engine.activity(), Activity::moving);
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::idle; }));
  ASSERT_TRUE(engine.last_error());
  EXPECT_EQ(engine.state().last_error_kind, ErrorKind::not_empty);
  EXPECT_EQ(engine.settings().library, world.library_folder());
  ASSERT_TRUE(engine.installed());

  const fs::path moved = world.root().path() / "moved" / "Vendrel";
  engine.start_move(moved);
  ASSERT_TRUE(world.poll_until([&] { return engine.activity() == Activity::idle; }));
  EXPECT_EQ(engine.last_error(), std::nullopt);
  EXPECT_EQ(engine.settings().library, moved);
  ASSERT_TRUE(engine.installed());
  EXPECT_TRUE(engine.installed()->build_folder.string().starts_with(moved.string()));
  EXPECT_FALSE(fs::exists(world.store_folder()));
  ASSERT_TRUE(world.poll_until([&] {
    auto saved = load_settings(world.data_folder());
    return saved && saved->library == moved;
  }));
  {
    ScopedEnvironment exit_env("VENDREL_SAMPLE_EXIT", "0");
    EXPECT_EQ(world.run(JobKind::play_offline), std::nullopt);
  }

  // The same as a kill leaves it once the move was complete: the record says so, the settings
  // still name the old folder.
  const fs::path record = world.data_folder() / "store-move.json";
  JobProgress progress;
  const fs::path again = world.root().path() / "again";
  auto by_hand = move_store(record, moved, again, progress);
  ASSERT_TRUE(by_hand) << by_hand.error().text();
  world.use_library(moved);
  Engine& next = world.engine();
  ASSERT_TRUE(world.wait_for_installed_state());
  EXPECT_EQ(next.settings().library, again);
  ASSERT_TRUE(next.installed());
  EXPECT_EQ(next.installed()->release.version, "1.0.0");
  ASSERT_TRUE(world.poll_until([&] {
    auto saved = load_settings(world.data_folder());
    return saved && saved->library == again;
  }));
  // The start after that has nothing left to settle.
  world.use_library(again);
  ASSERT_TRUE(world.wait_for_installed_state());
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(world.engine().installed());
}

// A window closed while the engine looks for a release over a network that has stalled: the
// look ends with it, so closing never reports a background task that did not end. The service
// lets one request for the release through a minute and holds the next.
TEST(EngineJobs, a_look_on_a_stalled_network_ends_when_the_window_closes) {
  auto clock = std::make_shared<ManualClock>();
  EngineWorld world(clock, WorldKeys::fresh,
                    {{{ServiceSite::updates, "= /updates/stable/manifest.json",
                       "limit_req zone=stall burst=100;"}}});
  world.publish("1.0.0");
  Engine& engine = world.engine();
  ASSERT_EQ(world.run(JobKind::check), std::nullopt);
  clock->advance(std::chrono::minutes(20));
  engine.poll();
  ASSERT_TRUE(engine.looking());
  const Status closed = engine.shut_down();
  EXPECT_TRUE(closed) << closed.error().text();
}

// The release history the window shows: every published version's notes, newest first, read
// off the window thread; a service that cannot answer leaves an error and no list.
TEST(EngineJobs, the_release_history_lists_every_published_version_newest_first) {
  EngineWorld world;
  Engine& engine = world.engine();
  world.publish("1.0.0");
  world.publish("1.1.0");
  engine.fetch_release_history();
  EXPECT_TRUE(engine.state().history_loading);
  ASSERT_TRUE(world.poll_until([&] { return !engine.state().history_loading; }));
  ASSERT_TRUE(engine.state().release_history) << engine.state().history_error.value_or("");
  const std::vector<NotesEntry>& history = *engine.state().release_history;
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].notes.version, "1.1.0");
  EXPECT_EQ(history[1].notes.version, "1.0.0");
  EXPECT_FALSE(history[0].notes.en.empty());
  EXPECT_FALSE(history[0].notes.de.empty());

  world.root().write("service/releases/history.json", "[{\"sequence\": \"one\"}]");
  engine.fetch_release_history();
  ASSERT_TRUE(world.poll_until([&] { return !engine.state().history_loading; }));
  EXPECT_TRUE(engine.state().history_error);
  // What was shown stays until a fetch brings a new list.
  EXPECT_EQ(engine.state().release_history->size(), 2u);
}

}  // namespace
}  // namespace vendrel::testing
