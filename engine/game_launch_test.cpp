/*
 * Checks the two pure decisions of a game run against tables of cases, with no process started and
 * no clock read.
 */
#include "engine/game_launch.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

TEST(GameLaunch, exit_message_names_code_or_signal) {
  using platform::ProcessExit;
  struct Case {
    ProcessExit exit;
    const char* text;
  };
  // The codes sit on both sides of the top bit: 0x7fffffff is still printed in decimal, 0x80000000
  // is the first printed in hex. A signal without a name gets no parentheses.
  const Case cases[] = {
      {{ProcessExit::Way::exit_code, 1, 0, ""}, "Vendrel exited with exit code: 1"},
      {{ProcessExit::Way::exit_code, 255, 0, ""}, "Vendrel exited with exit code: 255"},
      {{ProcessExit::Way::exit_code, 0x7fffffff, 0, ""},
       "Vendrel exited with exit code: 2147483647"},
      {{ProcessExit::Way::exit_code, 0x80000000, 0, ""},
       "Vendrel exited with exit code: 0x80000000"},
      {{ProcessExit::Way::exit_code, 0xC0000005, 0, ""},
       "Vendrel exited with exit code: 0xc0000005"},
      {{ProcessExit::Way::signal, 0, 11, "SIGSEGV"}, "Vendrel exited with signal: 11 (SIGSEGV)"},
      {{ProcessExit::Way::signal, 0, 64, ""}, "Vendrel exited with signal: 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(exit_message(c.exit), c.text);
  }
}

TEST(GameLaunch, ended_early_counts_whole_seconds_up_to_29) {
  using namespace std::chrono;
  // The start is arbitrary, since only the difference between the two times counts.
  const auto start = steady_clock::time_point(hours(5));
  struct Case {
    milliseconds elapsed;
    bool early;
  };
  // The cast to seconds drops the fraction: 29999 ms becomes 29 and is still early, 30000 ms
  // becomes 30 and is not.
  for (const Case& c : {Case{milliseconds(0), true}, Case{milliseconds(29000), true},
                        Case{milliseconds(29999), true}, Case{milliseconds(30000), false},
                        Case{milliseconds(95000), false}}) {
    SCOPED_TRACE(c.elapsed.count());
    EXPECT_EQ(ended_early(start, start + c.elapsed), c.early);
  }
}

}  // namespace
}  // namespace vendrel
