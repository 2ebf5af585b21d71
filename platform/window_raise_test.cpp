#include "platform/window_raise.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

// Counts the requests a listener hears.
struct Requests {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  void heard() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  bool wait_for(int expected) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count >= expected; });
  }
};

TEST(window_raise, a_second_start_reaches_only_the_launcher_of_its_own_data_folder) {
  testing::TestFolder folder;
  // With nobody listening, asking returns at once.
  ask_running_launcher_to_raise(folder.path() / "data");

#ifndef _WIN32
  Requests ours;
  Requests other;
  auto listener = RaiseListener::start(folder.path() / "data", [&] { ours.heard(); });
  ASSERT_TRUE(listener) << listener.error().text();
  auto other_listener = RaiseListener::start(folder.path() / "other", [&] { other.heard(); });
  ASSERT_TRUE(other_listener) << other_listener.error().text();

  ask_running_launcher_to_raise(folder.path() / "data");
  ASSERT_TRUE(ours.wait_for(1));
  ask_running_launcher_to_raise(folder.path() / "data");
  ASSERT_TRUE(ours.wait_for(2));
  // The other folder's launcher heard nothing of it; a request of its own reaches it.
  ask_running_launcher_to_raise(folder.path() / "other");
  ASSERT_TRUE(other.wait_for(1));
  {
    std::lock_guard lock(ours.mutex);
    EXPECT_EQ(ours.count, 2);
  }

  // One listener per data folder: a second one there cannot start.
  EXPECT_FALSE(RaiseListener::start(folder.path() / "data", [] {}));

  // A listener that ends stops at once, and its name is free again.
  listener->reset();
  ask_running_launcher_to_raise(folder.path() / "data");
  auto again = RaiseListener::start(folder.path() / "data", [] {});
  EXPECT_TRUE(again) << again.error().text();
#endif
}

}  // namespace
}  // namespace vendrel::platform
