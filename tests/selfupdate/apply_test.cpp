// The apply step as real processes: a launcher package staged from a real local service, the
// staged launcher's apply step run as a child program against a launcher folder holding the
// old launcher, and stand-in launchers that report a healthy start, fail or hang. The child is
// killed at several steps of the swap to see that the folder always holds a launcher that
// starts and that the next start leaves a clean state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "install/fingerprint.h"
#include "platform/installed_entry.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/program_output.h"
#include "publisher/publish.h"
#include "selfupdate/layout.h"
#include "selfupdate/records.h"
#include "selfupdate/selfupdate.h"
#include "testing/scoped_environment.h"
#include "testing/signing_keys.h"
#include "testing/test_folder.h"
#include "tests/support/local_service.h"

namespace vendrel::testing {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the volume under `folder` lets a lock file go while it is locked: POSIX systems, and
// Windows where names go at once (NTFS on Windows 10 1709 and later; not Wine 8).
bool lock_files_can_go(const fs::path& folder) {
  auto lock = platform::lock_file(folder / "probe.lock");
  return lock && lock->release_and_remove();
}

class ApplyStep : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = generate_signing_keys();
    trust_ = keys_.trust();
    entry_ = trust_.launcher_entry;
    fs::create_directories(app());
    fs::create_directories(data());
    fs::copy_file(VENDREL_FAKE_OLD_LAUNCHER, app() / entry_);

    // The release: any game, and the new launcher with its notice.
    const fs::path game = root_.make_folder("game");
    fs::copy_file(VENDREL_FAKE_OLD_LAUNCHER, game / trust_.game_entry);
    const fs::path package = root_.make_folder("package");
    fs::copy_file(VENDREL_FAKE_NEW_LAUNCHER, package / entry_);
    root_.write("package/NOTICE.txt", "Vendrel Launcher 2.0.0\n");
    Status staged = publish_and_stage("2.0.0");
    ASSERT_TRUE(staged) << staged.error().text();
    const HandOffRecord hand_off{app() / entry_, "1.9.0", wall_clock_ms()};
    std::ofstream(paths().hand_off(), std::ios::binary) << format_hand_off(hand_off);
  }

  // Publishes the release with the package in root/package declared as `launcher_version`, and
  // stages it from a local service.
  Status publish_and_stage(const std::string& launcher_version) {
    auto key = signing_key_from_hex(keys_.private_seed_hex);
    if (!key) return fail(std::move(key).error());
    ReleaseInput input;
    input.service = root_.path() / "service";
    input.platform = trust_.platform;
    input.game = root_.path() / "game";
    input.launcher = root_.path() / "package";
    input.version = "1.0.0";
    input.launcher_version = launcher_version;
    input.protocol = 1;
    input.notes_en = "New launcher";
    input.notes_de = "Neuer Launcher";
    input.key = *key;
    VENDREL_TRY(publish_release(input));
    VENDREL_TRY_ASSIGN(service, LocalService::start(root_.path() / "service"));
    VENDREL_TRY_ASSIGN(client, ServiceClient::create(service.client_options()));
    VENDREL_TRY_ASSIGN(release, client.fetch_release(trust_));
    JobProgress progress;
    return stage_launcher(data(), release, client, progress, trust_);
  }

  fs::path app() const { return root_.path() / "app"; }
  fs::path data() const { return root_.path() / "data"; }
  SelfUpdatePaths paths() const { return SelfUpdatePaths{data()}; }

  // The apply step as a child program; its exit code.
  std::uint32_t apply(const std::string& kill_at = "", const std::string& start_wait_ms = "30000",
                      std::map<std::string, std::string> environment = {},
                      const std::string& exit_wait_ms = "30000") {
    environment["VENDREL_FAKE_DATA"] = utf8(data());
    const std::vector<std::string> arguments{
        utf8(data()), keys_.public_key_hex, "2.0.0", start_wait_ms, kill_at, exit_wait_ms};
    auto ran = platform::run_for_output(VENDREL_APPLY_CHILD, arguments, environment);
    EXPECT_TRUE(ran) << ran.error().text();
    return ran ? ran->exit_code : 255;
  }

  // What "--version" of the launcher in the folder says.
  std::string version_in_folder() {
    const std::vector<std::string> arguments{"--version"};
    auto ran = platform::run_for_output(app() / entry_, arguments);
    return ran && ran->exit_code == 0 ? ran->out : "(does not start)";
  }

  // The start-up step of the next normal start.
  void next_start() {
    auto step = startup_step(data(), LauncherSelf{"1.9.0", app() / entry_});
    ASSERT_TRUE(step) << step.error().text();
  }

  void expect_clean_state() {
    for (const std::string& name : names_in(app()))
      EXPECT_FALSE(name.starts_with(".vendrel-")) << name;
    EXPECT_FALSE(fs::exists(paths().journal()));
    EXPECT_FALSE(fs::exists(paths().staging()));
    // With no swap left to finish, the apply step's lock file has gone too.
    if (lock_files_can_go(root_.path())) {
      EXPECT_FALSE(fs::exists(paths().apply_lock()));
    }
  }

  std::string starts() const { return read_text(data() / "fake-starts.log"); }

  // The launcher in the launcher folder still running from its file, as the one that handed
  // over does for a moment after it let go of the instance lock; it ends at release_holder().
  platform::Process hold_launcher_in_folder() {
    fs::remove(data() / "release-hold");
    const std::vector<std::string> arguments{"--hold", utf8(data() / "release-hold")};
    auto process = platform::start_process(app() / entry_, arguments, app());
    EXPECT_TRUE(process) << process.error().text();
    return process ? std::move(*process) : platform::Process();
  }
  void release_holder(platform::Process& holder) {
    std::ofstream(data() / "release-hold", std::ios::binary) << "go";
    auto ended = holder.wait();
    EXPECT_TRUE(ended) << ended.error().text();
  }

  // The hand-off as the launcher of process `id` writes it.
  void hand_off_from(std::uint64_t id) {
    const HandOffRecord hand_off{app() / entry_, "1.9.0", wall_clock_ms(), id};
    std::ofstream(paths().hand_off(), std::ios::binary | std::ios::trunc)
        << format_hand_off(hand_off);
  }

  // Whether the apply step has noted `step`; waits for it while `running` says the step still
  // runs.
  bool reached(const std::string& step, const std::function<bool()>& running) {
    for (;;) {
      const std::string steps = read_text(data() / "apply-steps.log");
      if (steps.starts_with(step + "\n") || steps.find("\n" + step + "\n") != std::string::npos)
        return true;
      if (!running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void fresh_start() {
    fs::remove_all(root_.path() / "app");
    fs::remove_all(root_.path() / "data");
    fs::remove_all(root_.path() / "service");
    fs::remove_all(root_.path() / "game");
    fs::remove_all(root_.path() / "package");
    SetUp();
  }

  // The apply step as a child program on a thread of its own; its exit code once joined.
  struct Running {
    std::thread thread;
    std::atomic<bool> done{false};
    std::uint32_t code = 255;
  };
  void apply_in_background(Running& running) {
    running.thread = std::thread([this, &running] {
      const std::vector<std::string> arguments{utf8(data()), keys_.public_key_hex, "2.0.0",
                                               "30000"};
      auto ran = platform::run_for_output(VENDREL_APPLY_CHILD, arguments,
                                          {{"VENDREL_FAKE_DATA", utf8(data())}});
      if (ran) running.code = ran->exit_code;
      running.done = true;
    });
  }

  TestFolder root_;
  TestSigningKeys keys_;
  ReleaseTrust trust_;
  std::string entry_;
};

TEST_F(ApplyStep, swaps_the_package_in_and_keeps_the_new_launcher_once_it_starts) {
  ASSERT_EQ(apply(), 0u);
  // An apply step that ran from the staging folder it removed leaves no journal, and so no lock
  // file either (Windows keeps the folder of the program that runs: the next start removes it).
  const bool lock_can_go = lock_files_can_go(root_.path());
  if (!fs::exists(paths().journal()) && lock_can_go) {
    EXPECT_FALSE(fs::exists(paths().apply_lock()));
  }
  EXPECT_EQ(version_in_folder(), "Vendrel Launcher 2.0.0\n");
  EXPECT_EQ(names_in(app()), (std::vector<std::string>{"NOTICE.txt", entry_}));
  EXPECT_EQ(read_text(app() / "NOTICE.txt"), "Vendrel Launcher 2.0.0\n");
  EXPECT_EQ(starts(), "2.0.0 --updated\n");
  // A write a kill cut off, at some earlier time, in the data folder.
  std::ofstream(data() / ".tmpAb12Cd", std::ios::binary) << "half a notice";
  auto notice = startup_step(data(), LauncherSelf{"2.0.0", app() / entry_});
  ASSERT_TRUE(notice) << notice.error().text();
  ASSERT_TRUE(*notice);
  EXPECT_EQ((*notice)->kind, LauncherNotice::Kind::updated);
  EXPECT_EQ((*notice)->version, "2.0.0");
  expect_clean_state();
  // Nothing of the update is left in the data folder but the instance's lock and the
  // stand-ins' own logs.
  for (const std::string& name : names_in(data()))
    EXPECT_TRUE(name == ".lock" || name == "fake-starts.log" || name == "apply-steps.log" ||
                (name == "launcher-apply.lock" && !lock_can_go))
        << name;
}

#ifdef _WIN32
// reg.exe, as the installer's entry is made and removed by hand.
bool reg(std::vector<std::string> arguments) {
  auto ran = platform::run_for_output("C:\\windows\\system32\\reg.exe", arguments);
  return ran && ran->exit_code == 0;
}

TEST_F(ApplyStep, the_installed_apps_entry_shows_the_version_that_took_over) {
  // The entry the installer made for this launcher folder, at the installer's version.
  const std::string key =
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VendrelLauncher";
  ASSERT_TRUE(reg({"add", key, "/v", "InstallLocation", "/d", utf8(app()), "/f"}));
  ASSERT_TRUE(reg({"add", key, "/v", "DisplayVersion", "/d", "1.9.0", "/f"}));
  EXPECT_EQ(apply(), 0u);
  EXPECT_EQ(platform::installed_version(), std::optional<std::string>("2.0.0"));
  // A launcher in another folder leaves the installed one's entry alone.
  ASSERT_TRUE(reg({"add", key, "/v", "InstallLocation", "/d", utf8(root_.path()), "/f"}));
  ASSERT_TRUE(reg({"add", key, "/v", "DisplayVersion", "/d", "1.9.0", "/f"}));
  fresh_start();
  EXPECT_EQ(apply(), 0u);
  EXPECT_EQ(platform::installed_version(), std::optional<std::string>("1.9.0"));
  EXPECT_TRUE(reg({"delete", key, "/f"}));
}
#endif

TEST_F(ApplyStep, a_new_launcher_that_fails_or_hangs_at_start_is_rolled_back) {
  struct Case {
    const char* name;
    const char* variable;
    const char* start_wait_ms;
  };
  for (const Case& c : {Case{"fails", "VENDREL_FAKE_FAIL_VERSION", "30000"},
                        Case{"hangs", "VENDREL_FAKE_HANG_VERSION", "1500"}}) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "hangs") {
      TearDown();
      fs::remove_all(root_.path() / "app");
      fs::remove_all(root_.path() / "data");
      fs::remove_all(root_.path() / "service");
      fs::remove_all(root_.path() / "game");
      fs::remove_all(root_.path() / "package");
      SetUp();
    }
    const std::string old_bytes = read_text(app() / entry_);
    ASSERT_EQ(apply("", c.start_wait_ms, {{c.variable, "2.0.0"}}), 0u);
    EXPECT_EQ(read_text(app() / entry_), old_bytes);
    EXPECT_EQ(names_in(app()), (std::vector<std::string>{entry_}));
    EXPECT_EQ(version_in_folder(), "Vendrel Launcher 1.9.0\n");
    // The old launcher is started again, and its start-up step has the notice for it.
    EXPECT_EQ(starts(), "2.0.0 --updated\n1.9.0 --updated\n");
    auto notice = startup_step(data(), LauncherSelf{"1.9.0", app() / entry_});
    ASSERT_TRUE(notice) << notice.error().text();
    ASSERT_TRUE(*notice);
    EXPECT_EQ((*notice)->kind, LauncherNotice::Kind::restored);
    EXPECT_EQ((*notice)->version, "2.0.0");
    expect_clean_state();
    // Never again on its own; the player's Update still tries it.
    Package launcher;
    launcher.version = "2.0.0";
    launcher.entry = entry_;
    const LauncherSelf self{"1.9.0", app() / entry_};
    EXPECT_EQ(decide_launcher_update(data(), self, launcher, LauncherUpdateRequest::automatic),
              LauncherUpdate::decline);
    EXPECT_EQ(decide_launcher_update(data(), self, launcher, LauncherUpdateRequest::selected),
              LauncherUpdate::stage);
  }
}

TEST_F(ApplyStep, a_staged_file_changed_after_staging_is_refused) {
  const std::string old_bytes = read_text(app() / entry_);
  {
    std::fstream staged(paths().staged_files() / "NOTICE.txt",
                        std::ios::in | std::ios::out | std::ios::binary);
    staged.seekp(0);
    staged.put('X');
  }
  ASSERT_EQ(apply(), 0u);
  EXPECT_EQ(read_text(app() / entry_), old_bytes);
  EXPECT_EQ(names_in(app()), (std::vector<std::string>{entry_}));
  EXPECT_EQ(starts(), "1.9.0 --updated\n");
  auto notice = startup_step(data(), LauncherSelf{"1.9.0", app() / entry_});
  ASSERT_TRUE(notice && *notice);
  EXPECT_EQ((*notice)->kind, LauncherNotice::Kind::restored);
  EXPECT_NE((*notice)->reason.find("damaged"), std::string::npos) << (*notice)->reason;
  // The changed files are gone, so the next check stages the launcher from the service again.
  expect_clean_state();
}

TEST_F(ApplyStep, the_old_launcher_keeps_running_when_a_staged_file_changed_before_the_hand_off) {
  {
    std::ofstream staged(paths().staged_files() / entry_, std::ios::binary | std::ios::app);
    staged << "tail";
  }
  auto handed = hand_off_launcher(data(), LauncherSelf{"1.9.0", app() / entry_}, trust_);
  ASSERT_FALSE(handed);
  EXPECT_NE(handed.error().text().find("damaged"), std::string::npos) << handed.error().text();
  EXPECT_FALSE(fs::exists(paths().staging()));
  EXPECT_FALSE(fs::exists(data() / "fake-starts.log"));
}

TEST_F(ApplyStep, a_kill_at_any_step_leaves_a_launcher_that_starts_and_the_next_start_cleans_up) {
  struct Case {
    const char* step;
    const char* after_kill;  // the version the folder starts
    const char* after_next_start;
  };
  const Case cases[] = {
      {"copied", "1.9.0", "1.9.0"},
      {"moved NOTICE.txt", "1.9.0", "1.9.0"},
      // "moved <entry>": the new launcher drew its frame and its file took the entry's name,
      // the journal not yet saying so; the entry goes last, so the next start knows the swap
      // is as good as done and keeps it.
      {nullptr, "2.0.0", "2.0.0"},
      {"swapped", "2.0.0", "2.0.0"},
      // Before the new launcher was started from its incoming name: the entry's name still
      // holds the old launcher, which nothing has replaced yet.
      {"starting", "1.9.0", "1.9.0"},
  };
  bool first = true;
  for (const Case& c : cases) {
    const std::string step = c.step ? c.step : "moved " + entry_;
    SCOPED_TRACE(step);
    if (!first) {
      fs::remove_all(root_.path() / "app");
      fs::remove_all(root_.path() / "data");
      fs::remove_all(root_.path() / "service");
      fs::remove_all(root_.path() / "game");
      fs::remove_all(root_.path() / "package");
      SetUp();
    }
    first = false;
    EXPECT_NE(apply(step), 0u);
    EXPECT_EQ(version_in_folder(), std::string("Vendrel Launcher ") + c.after_kill + "\n");
    next_start();
    EXPECT_EQ(version_in_folder(), std::string("Vendrel Launcher ") + c.after_next_start + "\n");
    const bool new_one = std::string(c.after_next_start) == "2.0.0";
    EXPECT_EQ(names_in(app()), new_one ? (std::vector<std::string>{"NOTICE.txt", entry_})
                                       : (std::vector<std::string>{entry_}));
    expect_clean_state();
  }
}

// Windows keeps the file of a program that runs and refuses to replace it; POSIX systems let a
// rename replace it, and the program runs on from the file it started from.
#ifdef _WIN32
constexpr bool running_file_replaceable = false;
#else
constexpr bool running_file_replaceable = true;
#endif

TEST_F(ApplyStep, nothing_moves_until_the_launcher_that_handed_over_has_ended) {
  platform::Process holder = hold_launcher_in_folder();
  hand_off_from(holder.id());
  Running running;
  apply_in_background(running);
  ASSERT_TRUE(reached("waiting", [&] { return !running.done; }));
  EXPECT_EQ(names_in(app()), (std::vector<std::string>{entry_}));
  EXPECT_EQ(version_in_folder(), "Vendrel Launcher 1.9.0\n");
  EXPECT_FALSE(fs::exists(paths().journal()));
  release_holder(holder);
  running.thread.join();
  ASSERT_EQ(running.code, 0u);
  EXPECT_EQ(read_text(data() / "apply-steps.log").find("waiting\ncopied\n"), 0u);
  EXPECT_EQ(version_in_folder(), "Vendrel Launcher 2.0.0\n");
  EXPECT_EQ(starts(), "2.0.0 --updated\n");
  next_start();
  expect_clean_state();
}

TEST_F(ApplyStep, a_launcher_that_does_not_end_keeps_its_files_and_hands_over_again_later) {
  platform::Process holder = hold_launcher_in_folder();
  hand_off_from(holder.id());
  // The holder never ends by itself: the apply step gives up after its bound.
  ASSERT_EQ(apply("", "30000", {}, "300"), 0u);
  EXPECT_EQ(names_in(app()), (std::vector<std::string>{entry_}));
  EXPECT_EQ(version_in_folder(), "Vendrel Launcher 1.9.0\n");
  EXPECT_EQ(starts(), "1.9.0 --updated\n");
  EXPECT_TRUE(fs::exists(paths().staged_release()));
  EXPECT_FALSE(fs::exists(paths().journal()));
  Package launcher;
  launcher.version = "2.0.0";
  launcher.entry = entry_;
  EXPECT_EQ(decide_launcher_update(data(), LauncherSelf{"1.9.0", app() / entry_}, launcher,
                                   LauncherUpdateRequest::automatic),
            LauncherUpdate::stage);
  auto notice = startup_step(data(), LauncherSelf{"1.9.0", app() / entry_});
  ASSERT_TRUE(notice && *notice);
  EXPECT_EQ((*notice)->kind, LauncherNotice::Kind::restored);

  // At a later start the launcher that hands over ends, and the staged launcher goes in.
  const std::uint64_t ended = holder.id();
  release_holder(holder);
  hand_off_from(ended);
  ASSERT_EQ(apply(), 0u);
  EXPECT_EQ(version_in_folder(), "Vendrel Launcher 2.0.0\n");
  next_start();
  expect_clean_state();
}

TEST_F(ApplyStep, a_file_something_still_runs_from_never_leaves_the_folder_without_a_launcher) {
  // Another launcher from the folder that the hand-off does not name, still running when the
  // files are swapped: Windows refuses to replace its file, the swap is undone, and a kill at
  // any step of that leaves a launcher that starts.
  struct Case {
    std::string step;  // empty: not killed
    bool on_windows;
    bool elsewhere;
    const char* after_kill;
    const char* after_next_start;
  };
  const char* kept = running_file_replaceable ? "2.0.0" : "1.9.0";
  const Case cases[] = {
      {"", true, true, kept, kept},
      {"copied", true, true, "1.9.0", "1.9.0"},
      {"moved NOTICE.txt", true, true, "1.9.0", "1.9.0"},
      {"restored " + entry_, true, false, "1.9.0", "1.9.0"},
      {"restored NOTICE.txt", true, false, "1.9.0", "1.9.0"},
      {"moved " + entry_, false, true, "2.0.0", "2.0.0"},
  };
  bool first = true;
  for (const Case& c : cases) {
    if (!(running_file_replaceable ? c.elsewhere : c.on_windows)) continue;
    SCOPED_TRACE(c.step.empty() ? "not killed" : c.step);
    if (!first) fresh_start();
    first = false;
    platform::Process holder = hold_launcher_in_folder();
    const std::uint32_t code = apply(c.step);
    if (c.step.empty()) {
      EXPECT_EQ(code, 0u);
      // The new launcher drew its frame from its incoming name, but could not take the entry's
      // name (Windows): it is ended and the old one started again.
      EXPECT_EQ(starts(), running_file_replaceable ? "2.0.0 --updated\n"
                                                   : "2.0.0 --updated\n1.9.0 --updated\n");
    } else {
      EXPECT_NE(code, 0u);
    }
    EXPECT_EQ(version_in_folder(), std::string("Vendrel Launcher ") + c.after_kill + "\n");
    release_holder(holder);
    next_start();
    EXPECT_EQ(version_in_folder(), std::string("Vendrel Launcher ") + c.after_next_start + "\n");
    const bool new_one = std::string(c.after_next_start) == "2.0.0";
    EXPECT_EQ(names_in(app()), new_one ? (std::vector<std::string>{"NOTICE.txt", entry_})
                                       : (std::vector<std::string>{entry_}));
    expect_clean_state();
  }
}

TEST_F(ApplyStep,
       an_undo_cut_off_before_the_entry_went_back_is_finished_or_kept_by_the_next_start) {
  // The apply step had marked the version to put the old files back when it was killed, every
  // new file still in place; the next start is the new launcher's, running from the folder. It
  // puts the old files back where the system lets it replace the file it runs from, and
  // otherwise keeps the launcher that runs.
  EXPECT_NE(apply("moved " + entry_), 0u);
  ASSERT_TRUE(record_rolled_back(data(), "2.0.0"));
  platform::Process holder = hold_launcher_in_folder();
  auto step = startup_step(data(), LauncherSelf{"2.0.0", app() / entry_});
  ASSERT_TRUE(step) << step.error().text();
  const char* kept = running_file_replaceable ? "1.9.0" : "2.0.0";
  EXPECT_EQ(version_in_folder(), std::string("Vendrel Launcher ") + kept + "\n");
  release_holder(holder);
  next_start();
  EXPECT_EQ(version_in_folder(), std::string("Vendrel Launcher ") + kept + "\n");
  EXPECT_EQ(names_in(app()), running_file_replaceable
                                 ? (std::vector<std::string>{entry_})
                                 : (std::vector<std::string>{"NOTICE.txt", entry_}));
  expect_clean_state();
}

TEST_F(ApplyStep, the_new_launcher_runs_on_from_the_name_it_took_after_its_first_frame) {
  // The player's new launcher keeps running after its report; its file takes the entry's name
  // under it (Windows lets a running program's file be renamed, never replaced).
  Running running;
  ScopedEnvironment stay("VENDREL_FAKE_STAY", "1");
  apply_in_background(running);
  ASSERT_TRUE(reached("swapped", [&] { return !running.done; }));
  EXPECT_EQ(version_in_folder(), "Vendrel Launcher 2.0.0\n");
  std::ofstream(data() / "release-stay", std::ios::binary) << "go";
  running.thread.join();
  ASSERT_EQ(running.code, 0u);
  EXPECT_EQ(starts(), "2.0.0 --updated\n");
  next_start();
  EXPECT_EQ(names_in(app()), (std::vector<std::string>{"NOTICE.txt", entry_}));
  expect_clean_state();
}

TEST_F(ApplyStep, a_kill_while_a_hanging_new_launcher_is_watched_leaves_the_old_launcher_named) {
  // A power cut, or a log-out, ends the apply step and the new launcher that hangs at every
  // start, a moment into the watch: the entry's name holds the old launcher throughout, and the
  // next start puts back the rest.
  ScopedEnvironment environment("VENDREL_FAKE_DATA", utf8(data()));
  environment.set("VENDREL_FAKE_HANG_VERSION", "2.0.0");
  const std::vector<std::string> arguments{utf8(data()), keys_.public_key_hex, "2.0.0", "120000"};
  auto step = platform::start_process(VENDREL_APPLY_CHILD, arguments, data());
  ASSERT_TRUE(step) << step.error().text();
  const fs::path hung_pid = data() / "fake-hung.pid";
  for (;;) {
    if (fs::exists(hung_pid)) break;
    auto ended = step->wait_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(ended && !*ended) << "the apply step ended before the new launcher started";
  }
  ASSERT_TRUE(step->kill());
  ASSERT_TRUE(step->wait());
  EXPECT_EQ(version_in_folder(), "Vendrel Launcher 1.9.0\n");

  const std::uint64_t hung = std::stoull(read_text(hung_pid));
  std::ofstream(data() / "release-hang", std::ios::binary) << "go";
  auto gone = platform::wait_for_other_process(hung, wall_clock_ms(), std::chrono::minutes(2));
  ASSERT_TRUE(gone && *gone);
  EXPECT_EQ(version_in_folder(), "Vendrel Launcher 1.9.0\n");
  auto notice = startup_step(data(), LauncherSelf{"1.9.0", app() / entry_});
  ASSERT_TRUE(notice) << notice.error().text();
  ASSERT_TRUE(*notice);
  EXPECT_EQ((*notice)->kind, LauncherNotice::Kind::restored);
  EXPECT_EQ(version_in_folder(), "Vendrel Launcher 1.9.0\n");
  EXPECT_EQ(names_in(app()), (std::vector<std::string>{entry_}));
  expect_clean_state();
}

TEST_F(ApplyStep, a_swap_whose_new_launcher_never_drew_a_frame_is_not_kept) {
  // A swap cut off with every file in place, but no first frame of the new launcher on record:
  // the next start undoes it rather than keep a launcher nobody saw start here.
  EXPECT_NE(apply("swapped"), 0u);
  fs::remove(paths().started_marker());
  next_start();
  EXPECT_EQ(version_in_folder(), "Vendrel Launcher 1.9.0\n");
  EXPECT_EQ(names_in(app()), (std::vector<std::string>{entry_}));
  expect_clean_state();
}

// The journal and the hand-off are read from the data folder, which a restored backup or any
// program of the player's can have written: names that leave the launcher folder, a journal
// of another folder and a hand-off naming any file move nothing and start nothing.
TEST_F(ApplyStep, a_crafted_journal_or_hand_off_moves_nothing_outside_the_launcher_folder) {
  const fs::path victim = root_.make_folder("victim");
  const fs::path deeper = root_.make_folder("victim/deeper");
  auto plant_victims = [&] {
    root_.write("victim/precious-1.txt", "one");
    root_.write("victim/precious-2.txt", "two");
    root_.write("victim/deeper/precious-3.txt", "three");
    root_.write("victim/VendrelLauncher-notes.txt", "four");
    // Names of the swap's own form, but in a folder that is not the launcher's.
    root_.write("victim/.vendrel-new-AAAAAAAAAAAA", "five");
    root_.write("victim/.vendrel-old-AAAAAAAAAAAA", "six");
    root_.write("victim/.vendrel-out-AAAAAAAAAAAA", "seven");
  };
  auto expect_victims = [&] {
    EXPECT_EQ(root_.read("victim/precious-1.txt"), "one");
    EXPECT_EQ(root_.read("victim/precious-2.txt"), "two");
    EXPECT_EQ(root_.read("victim/deeper/precious-3.txt"), "three");
    EXPECT_EQ(root_.read("victim/VendrelLauncher-notes.txt"), "four");
    EXPECT_EQ(root_.read("victim/.vendrel-new-AAAAAAAAAAAA"), "five");
    EXPECT_EQ(root_.read("victim/.vendrel-old-AAAAAAAAAAAA"), "six");
    EXPECT_EQ(root_.read("victim/.vendrel-out-AAAAAAAAAAAA"), "seven");
  };
  const std::string old_bytes = read_text(app() / entry_);
  auto expect_launcher_folder_untouched = [&] {
    EXPECT_EQ(names_in(app()), (std::vector<std::string>{entry_}));
    EXPECT_EQ(read_text(app() / entry_), old_bytes);
  };

  SwapFile good{"NOTICE.txt",
                true,
                true,
                false,
                ".vendrel-new-BBBBBBBBBBBB",
                ".vendrel-old-BBBBBBBBBBBB",
                ".vendrel-out-BBBBBBBBBBBB"};
  SwapFile entry{entry_,
                 true,
                 true,
                 true,
                 ".vendrel-new-CCCCCCCCCCCC",
                 ".vendrel-old-CCCCCCCCCCCC",
                 ".vendrel-out-CCCCCCCCCCCC"};
  auto journal_for = [&](const fs::path& folder, std::vector<SwapFile> files) {
    SwapJournal journal;
    journal.folder = folder;
    journal.version = "2.0.0";
    journal.previous_version = "1.9.0";
    journal.entry = folder / entry_;
    journal.previous_executable = folder / entry_;
    journal.files = std::move(files);
    return journal;
  };
  auto with = [](SwapFile file, std::string incoming, std::string aside, std::string discard) {
    file.incoming = std::move(incoming);
    file.aside = std::move(aside);
    file.discard = std::move(discard);
    return file;
  };
  struct Case {
    const char* name;
    SwapJournal journal;
  };
  const std::vector<Case> journals{
      {"names that leave the folder",
       journal_for(app(), {with(good, utf8(victim / "precious-1.txt"), "../victim/precious-2.txt",
                                "../victim/deeper/precious-3.txt"),
                           entry})},
      {"a path that leaves the folder",
       journal_for(app(), {with(good, good.incoming, good.aside, good.discard), entry,
                           SwapFile{"../victim/VendrelLauncher-notes.txt", true, false, false,
                                    ".vendrel-new-DDDDDDDDDDDD", ".vendrel-old-DDDDDDDDDDDD",
                                    ".vendrel-out-DDDDDDDDDDDD"}})},
      {"another folder",
       journal_for(victim, {with(good, ".vendrel-new-AAAAAAAAAAAA", ".vendrel-old-AAAAAAAAAAAA",
                                 ".vendrel-out-AAAAAAAAAAAA"),
                            entry})},
      {"a folder that only leads back",
       journal_for(app() / ".." / "victim",
                   {with(good, ".vendrel-new-AAAAAAAAAAAA", ".vendrel-old-AAAAAAAAAAAA",
                         ".vendrel-out-AAAAAAAAAAAA"),
                    entry})},
  };
  for (const Case& c : journals) {
    for (SwapState state :
         {SwapState::committed, SwapState::restored, SwapState::swapping, SwapState::swapped}) {
      SCOPED_TRACE(std::string(c.name) + ", state " + std::to_string(static_cast<int>(state)));
      plant_victims();
      SwapJournal journal = c.journal;
      journal.state = state;
      std::ofstream(paths().journal(), std::ios::binary | std::ios::trunc)
          << format_journal(journal);
      auto step = startup_step(data(), LauncherSelf{"1.9.0", app() / entry_});
      EXPECT_FALSE(step);
      expect_victims();
      expect_launcher_folder_untouched();
      // Left as it stands, for the launcher whose journal it might be.
      EXPECT_TRUE(fs::exists(paths().journal()));
    }
  }
  fs::remove(paths().journal());

  // The hand-off: a file that is not a launcher's, a path that only leads there, and a launcher's
  // name by a link.
  std::vector<fs::path> executables{victim / "precious-1.txt", app() / ".." / "victim" / entry_,
                                    fs::path("victim") / entry_};
#ifndef _WIN32
  fs::create_symlink(victim / "precious-1.txt", root_.make_folder("linked") / entry_);
  executables.push_back(root_.path() / "linked" / entry_);
#endif
  root_.write(fs::path("victim") / entry_, "not a launcher");
  for (const fs::path& executable : executables) {
    SCOPED_TRACE(utf8(executable));
    plant_victims();
    std::ofstream(paths().hand_off(), std::ios::binary | std::ios::trunc)
        << format_hand_off({executable, "1.9.0", wall_clock_ms()});
    EXPECT_EQ(apply(), 1u);
    expect_victims();
    EXPECT_EQ(root_.read(fs::path("victim") / entry_), "not a launcher");
    expect_launcher_folder_untouched();
    EXPECT_FALSE(fs::exists(data() / "fake-starts.log"));
    EXPECT_FALSE(fs::exists(paths().journal()));
    EXPECT_FALSE(fs::exists(paths().hand_off()));
  }
  fs::remove(victim / entry_);
}

// A package that says it is 3.0.0 but holds the 2.0.0 program is refused when it is staged, by
// the program's own answer once its files matched the signed release: nothing is left staged to
// hand over to, and no automatic check downloads that version again.
TEST_F(ApplyStep, a_package_whose_program_is_another_version_is_refused_when_staged) {
  Status staged = publish_and_stage("3.0.0");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text(),
            "Could not stage the launcher update: The launcher package is version 3.0.0, but "
            "the program in it is version 2.0.0");
  EXPECT_FALSE(fs::exists(paths().staged_release()));
  EXPECT_FALSE(fs::exists(paths().staged_files()));
  EXPECT_FALSE(fs::exists(paths().hand_off()));
  EXPECT_EQ(rolled_back_versions(data()), std::vector<std::string>{"3.0.0"});
  EXPECT_EQ(names_in(app()), (std::vector<std::string>{entry_}));
}

}  // namespace
}  // namespace vendrel::testing
