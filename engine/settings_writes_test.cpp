/*
 * Drives one SettingsWrites through a scripted run of offers and takes on a single thread,
 * checking when a new writer is asked for and which settings it is given. The steps share that one
 * object, so their order matters: each builds on the waiting change and the writer flag left by
 * those before it.
 */
#include "engine/settings_writes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vendrel {
namespace {

Settings with_limit(std::uint64_t limit) {
  Settings settings;
  // The library is the same throughout; the limit alone tells one change from another.
  settings.library = "/games";
  settings.limit_mib = limit;
  return settings;
}

TEST(SettingsWrites, writes_in_order_and_the_last_waiting_change_wins) {
  // Each step: offer a limit (true: a writer must start) or take the writer's next write.
  struct Step {
    const char* what;
    std::optional<std::uint64_t> offer;  // else next()
    std::optional<std::uint64_t> expect_next;
    bool expect_new_writer = false;
  };
  const std::vector<Step> steps = {
      {"the first change starts a writer", 1, {}, true},
      {"the writer takes it", {}, 1},
      {"a change during the write waits for the running writer", 2, {}, false},
      {"a newer one replaces it", 5, {}, false},
      {"the writer takes only the newest", {}, 5},
      {"nothing waits: the writer ends", {}, std::nullopt},
      {"the next change starts a new writer", 10, {}, true},
      {"which takes it", {}, 10},
      {"and ends", {}, std::nullopt},
  };
  SettingsWrites writes;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.offer) {
      EXPECT_EQ(writes.offer(with_limit(*step.offer)), step.expect_new_writer);
    } else {
      const std::optional<Settings> next = writes.next();
      // Ends the test on a mismatch, so an empty expect_next is not dereferenced below.
      ASSERT_EQ(next.has_value(), step.expect_next.has_value());
      if (next) {
        EXPECT_EQ(next->limit_mib, *step.expect_next);
      }
    }
  }
}

}  // namespace
}  // namespace vendrel
