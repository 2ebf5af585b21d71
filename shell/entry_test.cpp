/*
 * Drives run_launcher inside the test process with hooks that only record that they were called,
 * then checks the recorded calls, the exit code and both output streams. Each test first sets what
 * the hooks are to return in the fixture's members, then calls run, which clears the call record,
 * builds the hooks and captures the output. The real data folder, lock and settings code runs
 * underneath, pointed into a temporary folder through XDG_DATA_HOME. Results set for the hooks
 * stay in force for later runs of the same test until they are reset.
 */
#include "shell/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/folder_lock.h"
#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

using testing::TestFolder;

#ifndef _WIN32
// In-process runs of the entry routine with recording hooks. Linux edition only: the data folder
// follows XDG_DATA_HOME there, while under Wine it is the prefix's own known folder, which
// tests/entry_test.cpp uses from real launcher processes.
class EntryRoutine : public ::testing::Test {
 protected:
  // XDG_DATA_HOME keeps the runs out of the user's own data folder. The display variables are
  // cleared so that no display is named for the blocking message box a failing run ends in.
  EntryRoutine() {
    environment_.set("XDG_DATA_HOME", folder_.path().string());
    environment_.unset("DISPLAY");
    environment_.unset("WAYLAND_DISPLAY");
  }

  // Only computes the path the entry routine will arrive at and creates nothing, so a test can
  // also check that the folder is absent.
  std::filesystem::path data_folder() const { return folder_.path() / "VendrelLauncher"; }

  // The hooks capture `this` and read the result members when they are called, so a value set any
  // time before run takes effect. The returned modes must not outlive the fixture.
  RunModes recording_modes() {
    RunModes modes;
    modes.apply_release = [this](const std::filesystem::path& data) {
      calls_.push_back("apply " + data.filename().string());
      return Status{};
    };
    modes.uninstall_game = [this](const std::filesystem::path& data, const Settings&) {
      calls_.push_back("uninstall " + data.filename().string());
      return Status{};
    };
    modes.startup_step =
        [this](const std::filesystem::path&) -> Result<std::optional<LauncherNotice>> {
      calls_.push_back("startup");
      // A failed Status is turned into the failed Result; otherwise the notice is returned, and an
      // empty one means there is nothing to tell.
      if (!startup_result_) return std::unexpected(startup_result_.error());
      return startup_notice_;
    };
    modes.open_window = [this](WindowStart& start) {
      calls_.push_back(start.updated == LauncherReplaced::yes ? "window updated" : "window");
      EXPECT_EQ(start.data_folder, data_folder());
      EXPECT_TRUE(start.lock.held());
      // The attempt comes from the process that already holds the lock, so this also relies on
      // lock_folder refusing a second holder within one process.
      EXPECT_FALSE(lock_folder(data_folder()));  // the window runs under the instance lock
      // Copied out because `start` is a local of the entry routine and is gone by the time the
      // test looks at it.
      window_notice_ = start.notice;
      return window_result_;
    };
    return modes;
  }

  struct Run {
    int code;
    std::string out;
    std::string err;
  };
  // Clearing first lets a test call run repeatedly and compare calls_ with that run's calls alone.
  Run run(std::vector<std::string> args) {
    calls_.clear();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = run_launcher(args, recording_modes());
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {code, std::move(out), std::move(err)};
  }

  TestFolder folder_;
  testing::ScopedEnvironment environment_;
  std::vector<std::string> calls_;
  // A default Status is a success, so both hooks succeed unless a test assigns a failure.
  Status startup_result_;
  std::optional<LauncherNotice> startup_notice_;
  std::optional<LauncherNotice> window_notice_;
  Status window_result_;
};

using Calls = std::vector<std::string>;

// Rows with two arguments show that the second is ignored: "--updated --version" still opens the
// window. A misspelt or differently cased mode, an empty argument and an unknown word all fall
// through to the normal start.
TEST_F(EntryRoutine, first_argument_picks_the_mode_in_exact_case) {
  const struct {
    std::vector<std::string> args;
    Calls calls;
  } cases[] = {
      {{}, {"startup", "window"}},
      {{"--updated"}, {"startup", "window updated"}},
      {{"--updated", "--version"}, {"startup", "window updated"}},
      {{"--apply-release"}, {"apply VendrelLauncher"}},
      {{"--uninstall-game"}, {"uninstall VendrelLauncher"}},
      {{"--uninstall-game", "--apply-release"}, {"uninstall VendrelLauncher"}},
      {{"--VERSION"}, {"startup", "window"}},
      {{"--Updated"}, {"startup", "window"}},
      {{"--apply_release"}, {"startup", "window"}},
      {{""}, {"startup", "window"}},
      {{"play", "--uninstall-game"}, {"startup", "window"}},
  };
  // All rows share one data folder, so each run must let go of the lock on return; if it did not,
  // the second row would end with code 1 as already running.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Run result = run(c.args);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(calls_, c.calls);
    // Standard output belongs to "--version" alone.
    EXPECT_EQ(result.out, "");
  }
}

// The version is answered before run_mode is entered, so neither the data folder nor a hook is
// reached.
TEST_F(EntryRoutine, version_prints_and_touches_nothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--version", "--uninstall-game"}}) {
    const Run result = run(args);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "Vendrel Launcher 1.9.0\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(calls_, Calls{});
  }
  // Holds because each test gets its own fixture and temporary folder, and no earlier run in this
  // test prepared the data folder.
  EXPECT_FALSE(std::filesystem::exists(data_folder()));
}

// "--VERSION" is among the refused rows because it is a normal start, not the version mode.
TEST_F(EntryRoutine, held_lock_refuses_every_mode_but_version_and_apply) {
  // No run has prepared the data folder at this point, so the lock has to be obtainable without
  // one. It is held to the end of the test.
  auto lock = lock_folder(data_folder());
  ASSERT_TRUE(lock) << lock.error().text();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--updated"}, {"--uninstall-game"}, {"--VERSION"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Run result = run(args);
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.err.starts_with("Vendrel is already running: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
    // Not even "startup" is recorded: the lock comes before the start-up step, so a second
    // launcher cannot disturb a self-update under the first.
    EXPECT_EQ(calls_, Calls{});
  }
  EXPECT_EQ(run({"--apply-release"}).code, 0);
  EXPECT_EQ(calls_, Calls{"apply VendrelLauncher"});
  EXPECT_EQ(run({"--version"}).code, 0);
}

// This failure is written by run_mode itself and does not become the run's status, which is why
// the code stays 0 and the window still opens.
TEST_F(EntryRoutine, failed_startup_step_is_reported_and_the_start_goes_on) {
  startup_result_ = fail("Could not finish the launcher update");
  const Run result = run({});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.err, "Could not finish the launcher update\n");
  EXPECT_EQ(calls_, (Calls{"startup", "window"}));
}

TEST_F(EntryRoutine, startup_step_notice_reaches_the_window) {
  startup_notice_ = LauncherNotice{LauncherNotice::Kind::restored, "2.0.0", "exit code: 3"};
  const Run result = run({"--updated"});
  EXPECT_EQ(result.code, 0) << result.err;
  ASSERT_TRUE(window_notice_);
  EXPECT_EQ(window_notice_->kind, LauncherNotice::Kind::restored);
  EXPECT_EQ(window_notice_->version, "2.0.0");
  EXPECT_EQ(window_notice_->reason, "exit code: 3");
}

// Covers three places a run can fail: in the window hook, while loading settings, and before there
// is a data folder at all. Comparing the whole of standard error also proves that the report is
// not printed twice.
TEST_F(EntryRoutine, failures_end_with_one_report_and_exit_code_1) {
  // context wraps the first error, so the text reads from the outside in: "Could not open the
  // window: No OpenGL 3.3".
  window_result_ = fail(Error("No OpenGL 3.3").context("Could not open the window"));
  Run result = run({});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err, "Could not open the window: No OpenGL 3.3\n");
  // Back to success, so that the runs below can fail only for their own reason.
  window_result_ = {};

  // Broken settings are the player's to repair: reported, never replaced by defaults.
  ASSERT_TRUE(std::filesystem::create_directories(data_folder()) ||
              std::filesystem::is_directory(data_folder()));
  const std::string broken = R"({"german": true, "german": false})";
  {
    std::ofstream out(data_folder() / "settings.json", std::ios::binary);
    out << broken;
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--uninstall-game"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    result = run(args);
    EXPECT_EQ(result.code, 1);
    // Only the end is compared, since the path of settings.json stands before it.
    EXPECT_TRUE(result.err.ends_with(": Duplicate key: german\n")) << result.err;
    // Counts the two hooks instead of expecting no calls: a normal start has already recorded
    // "startup" when loading the settings fails.
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "window"), 0);
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "uninstall VendrelLauncher"), 0);
  }
  std::ifstream in(data_folder() / "settings.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);

  // With HOME gone too there is no base for the data folder, so the run fails before the log and
  // the lock.
  environment_.unset("XDG_DATA_HOME");
  environment_.unset("HOME");
  result = run({});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err, "No app data folder\n");
}
#endif

}  // namespace
}  // namespace vendrel
