/*
 * Sends one awkward argument through a real child process and checks that command_line_arguments
 * returns the same bytes. The parent test stores the expected text in an environment variable,
 * then starts this same program with a filter that picks the disabled child test. The child
 * compares, and its exit status carries the verdict back.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"
#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

constexpr const char* expected_variable = "VENDREL_ARGUMENTS_CHILD_EXPECT";

// Two digits per byte, so "é" (C3 A9) gives "c3a9"; unsigned char keeps bytes above 7F from
// becoming a negative index.
std::string hex(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::filesystem::path this_test_program() {
  std::filesystem::path program(VENDREL_PLATFORM_TESTS_PROGRAM);
#ifdef _WIN32
  if (program.native().starts_with(L"/")) program = std::filesystem::path(L"Z:" + program.native());
#endif
  return program;
}

TEST(CommandLine, arguments_arrive_as_utf8_text) {
  // Outside every Windows ANSI code page at once, with the characters quoting must survive.
  const std::string argument = "--library=C:\\Spiele\\Größe \"日本\" \xF0\x9F\x8F\x8C";
  testing::TestFolder folder;
  testing::ScopedEnvironment environment;
  // Hex keeps the variable plain ASCII, so its own encoding cannot spoil the comparison.
  environment.set(expected_variable, hex(argument));
  const std::vector<std::string> arguments = {
      "--gtest_filter=CommandLineChild.DISABLED_sees_the_parents_arguments",
      "--gtest_also_run_disabled_tests", argument};
  auto child = start_process(this_test_program(), arguments, folder.path());
  ASSERT_TRUE(child) << child.error().text();
  auto exit = child->wait();
  ASSERT_TRUE(exit) << exit.error().text();
  EXPECT_TRUE(exit->succeeded());
}

// Run only as the child of the test above.
TEST(CommandLineChild, DISABLED_sees_the_parents_arguments) {
  const char* expected = std::getenv(expected_variable);
  ASSERT_NE(expected, nullptr);
  const std::vector<std::string> own = ::testing::internal::GetArgvs();
  std::vector<char*> argv;
  // These pointers borrow from own, which must outlive argv.
  for (const std::string& arg : own) argv.push_back(const_cast<char*>(arg.c_str()));
  const std::vector<std::string> arguments =
      command_line_arguments(static_cast<int>(argv.size()), argv.data());
  ASSERT_FALSE(arguments.empty());
  // The parent passes the tested argument last, after the gtest flags.
  EXPECT_EQ(hex(arguments.back()), expected);
}

}  // namespace
}  // namespace vendrel::platform
