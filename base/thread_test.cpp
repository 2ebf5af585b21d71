/*
 * Checks a refused start, the outcomes of bodies that return or throw, and the counting of a
 * detached thread. The refusal comes in through the ThreadStarter parameter, so no test has to use
 * up the system's threads. Failures are read from join() and `failed` for joined threads, and from
 * `failed` alone for the detached one.
 */
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace vendrel {
namespace {

std::thread refuse(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(Thread, a_refused_thread_is_an_error_and_runs_nothing) {
  bool ran = false;
  auto started = start_thread(
      [&] {
        ran = true;
        return Status{};
      },
      "The work ended abnormally", {}, refuse);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "Could not start a thread");
  // The starter throws without calling the function it was given, so the body cannot have run.
  EXPECT_FALSE(ran);
}

// What a body throws or returns is the outcome join() gives, and `failed` hears of it on the
// thread before anyone joins.
TEST(Thread, whatever_the_body_throws_ends_it_as_an_error) {
  struct Case {
    std::function<Status()> body;
    std::string text;  // empty: success
  };
  // The 42 is not a std::exception, so it reaches the catch-all branch of run_guarded, which has
  // no text to pass on.
  const Case cases[] = {
      {[]() -> Status { return {}; }, ""},
      {[]() -> Status { return fail("disk full"); }, "disk full"},
      {[]() -> Status { throw std::runtime_error("boom"); }, "The work ended abnormally: boom"},
      {[]() -> Status { throw 42; }, "The work ended abnormally: an exception of unknown type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::atomic<bool> heard{false};
    auto started = start_thread(c.body, "The work ended abnormally", [&](const Error& error) {
      EXPECT_EQ(error.text(), c.text);
      heard = true;
    });
    ASSERT_TRUE(started) << started.error().text();
    Status outcome = started->join();
    // `failed` runs on the thread itself, so once join() has returned the flag no longer changes.
    EXPECT_EQ(heard.load(), !c.text.empty());
    if (c.text.empty())
      EXPECT_TRUE(outcome);
    else
      EXPECT_EQ(outcome.error().text(), c.text);
  }
}

TEST(ThreadGroup, counts_a_detached_thread_until_its_body_and_captures_are_gone) {
  auto group = std::make_shared<ThreadGroup>();
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  struct Capture {
    std::atomic<bool>* destroyed;
    ~Capture() {
      if (destroyed) *destroyed = true;
    }
  };
  std::atomic<bool> destroyed{false};
  auto capture = std::make_shared<Capture>(Capture{&destroyed});
  std::string heard;
  ASSERT_TRUE(start_detached(
      [&, capture]() -> Status {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        throw std::runtime_error("boom");
      },
      "The job ended abnormally", [&](const Error& error) { heard = error.text(); }, group));
  capture.reset();
  // A limit of 0 only looks at the count. It must be 1 here: begin() ran before the thread was
  // made, and the body cannot end until `release` is set.
  EXPECT_FALSE(group->wait_for_all(std::chrono::milliseconds(0)));
  {
    // Set under the lock, so the body cannot find it false and then miss the notification before
    // it starts waiting.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // The hour is only an upper limit; the wait ends as soon as the count reaches 0.
  ASSERT_TRUE(group->wait_for_all(std::chrono::hours(1)));
  EXPECT_TRUE(destroyed);
  // Needs no lock: `failed` wrote the text before end() took the group's mutex, and wait_for_all
  // has held that mutex since.
  EXPECT_EQ(heard, "The job ended abnormally: boom");
}

}  // namespace
}  // namespace vendrel
