#include "platform/process.h"

#include <gtest/gtest.h>

namespace vendrel::platform {
namespace {

TEST(Process, windows_arguments_are_quoted_for_the_c_runtime) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  for (const Case& c : {
           Case{"-Room=solo", "-Room=solo"},
           Case{"", "\"\""},
           Case{"two words", "\"two words\""},
           Case{"tab\there", "\"tab\there\""},
           Case{"say \"hi\"", "\"say \\\"hi\\\"\""},
           Case{"C:\\Games\\", "C:\\Games\\"},
           Case{"C:\\My Games\\", "\"C:\\My Games\\\\\""},
           Case{"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
           Case{"back\\slash", "back\\slash"},
       }) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
  }
}

TEST(Process, start_of_a_missing_program_fails) {
  auto process = start_process(std::filesystem::current_path() / "no-such-program",
                               std::vector<std::string>{}, std::filesystem::current_path());
  EXPECT_FALSE(process);
}

}  // namespace
}  // namespace vendrel::platform
