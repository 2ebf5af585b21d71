// The game process as the engine starts it: the real sample game as the child, its arguments
// and working folder read back from the record it writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/process.h"
#include "tests/support/local_service.h"

namespace fs = std::filesystem;

namespace vendrel::testing {
namespace {

// Changes this process's own environment, which is how the tests steer the sample game they start.
// Nothing puts the old value back, so it outlasts the test that set it.
void set_variable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

TEST(GameProcess, arguments_and_working_folder_reach_the_game_unchanged) {
  TestFolder root;
  const fs::path record = root.path() / "record.txt";
  const fs::path work = root.make_folder("build-Work Folder");
  auto record_text = record.u8string();
  set_variable("VENDREL_SAMPLE_RECORD", std::string(record_text.begin(), record_text.end()));
  set_variable("VENDREL_SAMPLE_EXIT", "0");

  // Quotes, spaces and a trailing backslash are what Windows command-line quoting can mangle: a
  // backslash just before a closing quote would escape it.
  const std::vector<std::string> arguments = {
      "-Room=solo", "two words", "say \"hi\"", "C:\\My Games\\", "", "tail\\", "ä ö ü"};
  auto process = platform::start_process(fs::path(VENDREL_SAMPLE_GAME), arguments, work);
  ASSERT_TRUE(process) << process.error().text();
  auto exit = process->wait();
  ASSERT_TRUE(exit) << exit.error().text();
  EXPECT_TRUE(exit->succeeded());

  std::ifstream in(record, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One line for the working folder, then one for each argument: 7 arguments need 8 lines, so a
  // split or dropped argument fails here before the loop indexes.
  ASSERT_EQ(lines.size(), arguments.size() + 1);
  // Compares the folders themselves, not their spelling, after cutting the four-character prefix.
  EXPECT_TRUE(fs::equivalent(fs::u8path(lines[0].substr(4)), work)) << lines[0];
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(lines[i + 1], "arg=" + arguments[i]);
  }
}

TEST(GameProcess, exit_codes_come_back_whole) {
  TestFolder root;
  set_variable("VENDREL_SAMPLE_RECORD", "");
  struct Case {
    const char* code;
    std::uint32_t expected;
  };
#ifdef _WIN32
  // The last code has its top bit set, so it comes back whole only as an unsigned 32-bit value.
  const Case cases[] = {{"0", 0}, {"7", 7}, {"0xC0000005", 0xC0000005u}};
#else
  // POSIX keeps the low 8 bits of an exit code, so 255 is the largest that survives.
  const Case cases[] = {{"0", 0}, {"7", 7}, {"255", 255}};
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    set_variable("VENDREL_SAMPLE_EXIT", c.code);
    auto process = platform::start_process(fs::path(VENDREL_SAMPLE_GAME), {}, root.path());
    ASSERT_TRUE(process) << process.error().text();
    auto exit = process->wait();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->way, platform::ProcessExit::Way::exit_code);
    EXPECT_EQ(exit->code, c.expected);
  }
}

}  // namespace
}  // namespace vendrel::testing
