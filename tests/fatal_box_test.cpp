// The fatal message box as the player meets it: a real launcher failing on a real X display
// (Xvfb) shows a dialog titled "Vendrel", prints the same text on standard error, and ends with
// exit code 1 once the player presses OK. Linux edition: under Wine without a display the box
// returns at once.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>

#include "platform/random.h"
#include "testing/files.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

using testing::read_file;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// An X server of its own for one test, stopped by its process id.
class Display {
 public:
  explicit Display(const testing::TestFolder& scratch) : pid_file_(scratch.path() / "xvfb.pid") {
    for (int attempt = 0; attempt < 20 && name_.empty(); ++attempt) {
      std::array<std::byte, 2> random;
      platform::random_bytes(random);
      const int number =
          200 + ((static_cast<int>(random[0]) << 8) | static_cast<int>(random[1])) % 600;
      if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      // HOME: the X server's shader cache stays in the test's folder.
      const std::string command =
          "HOME=" + quoted(scratch.path()) + " timeout 120 Xvfb :" + std::to_string(number) +
          " -nolisten tcp -screen 0 800x600x24 >/dev/null 2>&1 & echo $! >" + quoted(pid_file_);
      if (std::system(command.c_str()) != 0) continue;
      const std::string wait = "DISPLAY=:" + std::to_string(number) +
                               " timeout 10 sh -c 'until xdotool getmouselocation >/dev/null 2>&1;"
                               " do sleep 0.1; done'";
      if (std::system(wait.c_str()) == 0) name_ = ":" + std::to_string(number);
    }
  }
  ~Display() {
    const std::string pid = read_file(pid_file_);
    if (!pid.empty()) std::system(("kill " + pid + " 2>/dev/null").c_str());
  }
  const std::string& name() const { return name_; }

 private:
  fs::path pid_file_;
  std::string name_;
};

TEST(FatalBox, shows_the_error_until_the_player_presses_ok) {
  if (std::system("command -v xmessage >/dev/null && command -v Xvfb >/dev/null && "
                  "command -v xdotool >/dev/null") != 0) {
    GTEST_SKIP() << "needs Xvfb, xdotool and xmessage";
  }
  testing::TestFolder scratch;
  Display display(scratch);
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  // A settings file the player broke: reported in the box, never replaced.
  scratch.write("share/VendrelLauncher/settings.json", R"({"german": "ja"})");

  const fs::path err = scratch.path() / "err.txt";
  const fs::path code = scratch.path() / "code.txt";
  // HOME: the message box's toolkit keeps its settings cache in the test's folder.
  const std::string launcher = "(DISPLAY=" + display.name() + " HOME=" + quoted(scratch.path()) +
                               " XDG_DATA_HOME=" + quoted(scratch.path() / "share") +
                               " timeout 60 " + quoted(VENDREL_LAUNCHER_PROGRAM) + " 2>" +
                               quoted(err) + "; echo $? >" + quoted(code) + ") &";
  ASSERT_EQ(std::system(launcher.c_str()), 0);

  const std::string find = "DISPLAY=" + display.name() +
                           " timeout 20 xdotool search --sync --name '^Vendrel$' >" +
                           quoted(scratch.path() / "window.txt");
  ASSERT_EQ(std::system(find.c_str()), 0) << "no window titled Vendrel appeared";
  EXPECT_EQ(read_file(code), "");  // still waiting for the player

  const std::string window = read_file(scratch.path() / "window.txt");
  const std::string press = "DISPLAY=" + display.name() + " xdotool windowfocus --sync " +
                            window.substr(0, window.find('\n')) + " key Return >/dev/null 2>&1";
  std::system(press.c_str());
  ASSERT_EQ(
      std::system(
          ("timeout 20 sh -c \"until [ -s " + quoted(code) + " ]; do sleep 0.1; done\"").c_str()),
      0)
      << "the launcher did not end after OK";
  EXPECT_EQ(read_file(code), "1\n");
  EXPECT_EQ(read_file(err),
            "Could not read " +
                (scratch.path() / "share" / "VendrelLauncher" / "settings.json").string() +
                ": Expected true or false for german\n");
  EXPECT_EQ(read_file(scratch.path() / "share" / "VendrelLauncher" / "settings.json"),
            R"({"german": "ja"})");
}

#endif

}  // namespace
}  // namespace vendrel
