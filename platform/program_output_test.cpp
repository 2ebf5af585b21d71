#include "platform/program_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
#else
TEST(ProgramOutput, system_programs_are_found_in_the_system_folder) {
  EXPECT_TRUE(find_program("cmd.exe"));
  EXPECT_FALSE(find_program("vendrel-no-such-program.exe"));
}
#endif

}  // namespace
}  // namespace vendrel::platform
