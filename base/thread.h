// The one way the launcher starts a thread. The same guard for every one of them:
//  - A thread the system refuses (out of threads, or of address space for a stack) is an error
//    value, "Could not start a thread: <the system's words>", for the caller to act on: fewer
//    workers, the work done on the calling thread, or the failure reported.
//  - Everything the body throws is caught: the thread ends with Error(abnormal_end), its cause
//    what the exception says. Nothing ends the process from a thread.
//  - A thread is either joined by whoever started it (Thread, whose join() gives the outcome)
//    or detached; a detached one may be counted by a ThreadGroup until it has ended, with what
//    its body captured destroyed, so that a shut-down can wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"

namespace vendrel {

// Makes the system thread (std::thread's constructor when empty); the tests pass one that
// refuses the way a system out of threads does, by throwing std::system_error.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// What the body returns or, when it throws, Error(abnormal_end) with the exception's text as
// its cause.
[[nodiscard]] Status run_guarded(const std::function<Status()>& body,
                                 const std::string& abnormal_end);

// A thread that is joined: by join(), or else when it is destroyed.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();

  // Waits for the thread; its outcome (success as well once joined already).
  Status join();

 private:
  friend Result<Thread> start_thread(std::function<Status()>, std::string,
                                     std::function<void(const Error&)>, const ThreadStarter&);
  std::thread thread_;
  std::unique_ptr<Status> outcome_;
};

// Runs body() on a new thread. `failed`, when given, hears of a failure on that thread as soon
// as the body has ended with one, so that the ones it works with need not wait for the join.
[[nodiscard]] Result<Thread> start_thread(std::function<Status()> body, std::string abnormal_end,
                                          std::function<void(const Error&)> failed = {},
                                          const ThreadStarter& starter = {});

// Counts the detached threads of one owner.
class ThreadGroup {
 public:
  void begin();
  void end();
  // False when threads are still running after `limit`.
  [[nodiscard]] bool wait_for_all(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

// Runs body() on a detached thread, counted by `group` when given until the body and what it
// captured are gone. `failed` hears of a failure on that thread. When the system refuses the
// thread, nothing runs, `group` counts nothing, and the refusal is returned.
[[nodiscard]] Status start_detached(std::function<Status()> body, std::string abnormal_end,
                                    std::function<void(const Error&)> failed = {},
                                    const std::shared_ptr<ThreadGroup>& group = nullptr);

}  // namespace vendrel
