#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "platform/process.h"
#include "testing/files.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(Log, scrubs_paths_addresses_and_key_like_runs) {
  const fs::path home = fs::path("/home/ana");
  const fs::path data = home / ".local" / "share" / "VendrelLauncher";
  const fs::path library = fs::path("/srv/games/Vendrel");
  const std::vector<HiddenPath> hidden = {{home, "~"}, {data, "<data>"}, {library, "<library>"}};
  const std::string data_text = (data / "launcher-update").string();
  const std::string key(64, 'a');
  const std::string hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {"Could not open " + data_text + ": Permission denied",
       "Could not open <data>" + data_text.substr(data.string().size()) + ": Permission denied"},
      {"Could not write " + (library / ".vendrel" / "installed.json").string(),
       "Could not write <library>" +
           (library / ".vendrel" / "installed.json").string().substr(library.string().size())},
      {"Could not read " + (home / "notes.txt").string(),
       "Could not read ~" + (home / "notes.txt").string().substr(home.string().size())},
      {"GET https://user:secret@localhost:8443/updates/stable/manifest.json?token=abc answered 200",
       "GET https://localhost:8443/updates/stable/manifest.json?… answered 200"},
      {"chunk " + hash + " failed", "chunk 9f86d081… failed"},
      {"key=" + key + "1", "key=" + key.substr(0, 8) + "…"},
      // Names and short numbers stay as they are.
      {"Update service returned 503", "Update service returned 503"},
      {"VendrelLauncherSetupForEveryoneOnWindows stays",
       "VendrelLauncherSetupForEveryoneOnWindows stays"},
      {"<data>/launcher-update/files/VendrelLauncher",
       "<data>/launcher-update/files/VendrelLauncher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scrub_for_log(c.text, hidden), c.logged);
  }
}

// The one case that starts the process's log: it is started once per process.
TEST(Log, writes_each_line_with_its_time_and_process_and_keeps_it_on_one_line) {
  testing::TestFolder folder;
  const fs::path logs = folder.path() / "state" / "logs";
  start_log(logs, "launcher");
  EXPECT_EQ(current_log_folder(), logs);
  hide_in_log(folder.path(), "<data>");
  log_line("job check started");
  log_error("job check failed",
            Error("Could not check for updates")
                .with_cause("Could not open " + (folder.path() / "x").string()));
  log_line("two\nlines");
  stop_log();
  log_line("after the end");

  const std::string text = testing::read_file(logs / "launcher.log");
  const std::string process = " launcher[" + std::to_string(current_process_id()) + "] ";
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << text;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << text;
  const std::string expected[] = {
      "job check started",
      "job check failed: Could not check for updates: Could not open <data>" +
          (folder.path() / "x").string().substr(folder.path().string().size()),
      "two | lines"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i]);
    // 2027-01-04T06:43:08.123Z
    ASSERT_GT(lines[i].size(), 24u);
    EXPECT_EQ(lines[i][10], 'T');
    EXPECT_EQ(lines[i][23], 'Z');
    EXPECT_EQ(lines[i].substr(24, process.size()), process);
    EXPECT_EQ(lines[i].substr(24 + process.size()), expected[i]);
  }
}

TEST(Log, folder_follows_the_platform_rule) {
  const auto folder = log_folder("VendrelLauncher");
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_absolute());
#ifdef _WIN32
  EXPECT_EQ(*folder, *local_app_data_folder() / "VendrelLauncher" / "logs");
#else
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
    EXPECT_EQ(*folder, fs::path(state) / "VendrelLauncher");
  else
    EXPECT_EQ(*folder, fs::path(std::getenv("HOME")) / ".local" / "state" / "VendrelLauncher");
#endif
}

}  // namespace
}  // namespace vendrel::platform
