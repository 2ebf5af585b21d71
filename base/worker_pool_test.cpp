/*
 * Checks the worker pool with a thread starter that gives out a set number of threads and then
 * throws. One test drains a shared atomic index under several limits and expects each item done
 * exactly once; the other mixes success, a returned error and two kinds of exception, then passes
 * those outcomes to first_failure.
 */
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vendrel {
namespace {

// Refuses every thread after the first `allowed`, as pthread_create does with EAGAIN.
ThreadStarter refusing_after(std::size_t allowed) {
  // Held by shared pointer because std::function copies the lambda, and the copies must count
  // together.
  auto started = std::make_shared<std::atomic<std::size_t>>(0);
  return [started, allowed](std::function<void()> body) {
    // fetch_add returns the old count: with allowed 1, the first call sees 0 and starts a thread,
    // the second sees 1 and throws.
    if (started->fetch_add(1) >= allowed) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
}

TEST(WorkerPool, shares_the_work_among_as_many_workers_as_the_system_gives) {
  struct Case {
    std::string name;
    std::size_t count;
    std::size_t threads_allowed;  // beyond the calling thread
    std::size_t workers;          // outcomes expected
  };
  // With count 4 and one thread allowed, worker 1 starts, worker 2 is refused and worker 3 is
  // never tried, which leaves two outcomes.
  const std::vector<Case> cases = {
      {"all threads start", 4, 4, 4},          {"zero workers asked counts as one", 0, 4, 1},
      {"one worker needs no thread", 1, 0, 1}, {"two of three threads refused", 4, 1, 2},
      {"every thread refused", 4, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t items = 1000;
    std::atomic<std::size_t> next{0};
    std::vector<std::atomic<int>> done(items);
    std::mutex ids_mutex;
    std::set<std::thread::id> ids;
    const std::vector<Status> outcomes = run_workers(
        c.count,
        [&](std::size_t) -> Status {
          {
            std::lock_guard lock(ids_mutex);
            // Recorded before any item is taken, so the calling thread shows up even if the others
            // drain the index first.
            ids.insert(std::this_thread::get_id());
          }
          for (std::size_t i = next.fetch_add(1); i < items; i = next.fetch_add(1)) ++done[i];
          return {};
        },
        "Internal error", refusing_after(c.threads_allowed));
    EXPECT_EQ(outcomes.size(), c.workers);
    for (const Status& outcome : outcomes) EXPECT_TRUE(outcome.has_value());
    for (std::size_t i = 0; i < items; ++i) ASSERT_EQ(done[i].load(), 1) << i;
    EXPECT_TRUE(ids.contains(std::this_thread::get_id()));
    EXPECT_LE(ids.size(), c.workers);
  }
}

TEST(WorkerPool, keeps_each_outcome_in_worker_order_with_the_exception_as_a_cause) {
  const std::vector<Status> outcomes = run_workers(
      4,
      [](std::size_t worker) -> Status {
        switch (worker) {
          case 1:
            throw std::runtime_error("vector too long");
          case 2:
            return fail("Could not write x");
          case 3:
            // Not a std::exception, so it has no what() to quote; the check below only counts its
            // causes.
            throw 42;
          default:
            return {};
        }
      },
      "Download error");
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_TRUE(outcomes[0].has_value());
  ASSERT_FALSE(outcomes[1].has_value());
  EXPECT_EQ(outcomes[1].error().message(), "Download error");
  EXPECT_EQ(outcomes[1].error().causes(), std::vector<std::string>{"vector too long"});
  // An error that is returned, not thrown, keeps its own text and is not wrapped in "Download
  // error".
  ASSERT_FALSE(outcomes[2].has_value());
  EXPECT_EQ(outcomes[2].error().text(), "Could not write x");
  ASSERT_FALSE(outcomes[3].has_value());
  EXPECT_EQ(outcomes[3].error().message(), "Download error");
  EXPECT_EQ(outcomes[3].error().causes().size(), 1u);

  // Workers 1, 2 and 3 all failed; worker 1 comes first in order, whichever ended first.
  const Status first = first_failure(outcomes);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().text(), "Download error: vector too long");
  EXPECT_TRUE(first_failure({Status{}, Status{}}).has_value());
}

}  // namespace
}  // namespace vendrel
