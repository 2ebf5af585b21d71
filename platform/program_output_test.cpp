#include "platform/program_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

#ifndef _WIN32
TEST(ProgramOutput, collects_both_streams_exit_code_and_extra_environment) {
  const auto shell = find_program("sh");
  ASSERT_TRUE(shell);
  // The argument reaches the program as data: the shell prints it, it never runs it.
  const std::vector<std::string> arguments{
      "-c", "printf '%s|%s' \"$1\" \"$VENDREL_PROBE\"; echo oops >&2; exit 3", "sh",
      "$(touch /tmp/never); `x`"};
  auto ran = run_for_output(*shell, arguments, {{"VENDREL_PROBE", "a b"}});
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->out, "$(touch /tmp/never); `x`|a b");
  EXPECT_EQ(ran->err, "oops\n");
  EXPECT_EQ(ran->exit_code, 3u);
}

TEST(ProgramOutput, missing_programs_are_not_found_and_fail_to_run) {
  EXPECT_FALSE(find_program("vendrel-no-such-program"));
  auto ran = run_for_output("/nonexistent/program", {});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "Could not run /nonexistent/program");
}

// What a program that may be anything (a downloaded one, checked before) is run with: its output
// kept to a bound, its time to a limit, in a folder of the caller's choice.
TEST(ProgramOutput, keeps_output_and_time_within_their_limits) {
  const auto shell = find_program("sh");
  ASSERT_TRUE(shell);
  testing::TestFolder folder;
  OutputLimits limits;
  limits.bytes = 1000;
  limits.time_limit = std::chrono::milliseconds(60000);
  limits.working_folder = folder.path();
  const std::vector<std::string> lots{"-c", "pwd; head -c 5000000 /dev/zero; echo done >&2"};
  auto ran = run_for_output(*shell, lots, {}, limits);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->out.size(), 1000u);
  EXPECT_EQ(ran->out.substr(0, ran->out.find('\n')), folder.path().string());
  EXPECT_EQ(ran->err, "done\n");
  EXPECT_EQ(ran->exit_code, 0u);

  // A program that prints and then hangs, holding its output open, is ended.
  limits.time_limit = std::chrono::milliseconds(300);
  const std::vector<std::string> hangs{"-c", "echo started; exec sleep 600"};
  auto hung = run_for_output(*shell, hangs, {}, limits);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(),
            "Could not run " + shell->string() + ": it did not end within 300 ms");
}
#else
TEST(ProgramOutput, system_programs_are_found_in_the_system_folder) {
  EXPECT_TRUE(find_program("cmd.exe"));
  EXPECT_FALSE(find_program("vendrel-no-such-program.exe"));
}

TEST(ProgramOutput, runs_in_the_working_folder_it_is_given_within_its_bound) {
  const auto cmd = find_program("cmd.exe");
  ASSERT_TRUE(cmd);
  testing::TestFolder folder;
  OutputLimits limits;
  limits.bytes = 4;
  limits.time_limit = std::chrono::milliseconds(60000);
  limits.working_folder = folder.path();
  const std::vector<std::string> arguments{"/c", "cd"};
  auto ran = run_for_output(*cmd, arguments, {}, limits);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->out, std::filesystem::path(folder.path()).make_preferred().string().substr(0, 4));
}
#endif

}  // namespace
}  // namespace vendrel::platform
