/*
 * Starts joined and detached threads whose bodies run inside run_guarded, which turns what they
 * throw into an Error. For a joined thread, start_thread makes a slot that the new thread fills
 * and Thread::join reads once the thread has ended. Nobody collects the outcome of a detached
 * thread, so its failure goes only to `failed`.
 */
#include "base/thread.h"

#include <exception>
#include <system_error>
#include <utility>

namespace vendrel {

namespace {

Error refused(const std::system_error& e) {
  return Error("Could not start a thread").with_cause(e.what());
}

}  // namespace

Status run_guarded(const std::function<Status()>& body, const std::string& abnormal_end) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(Error(abnormal_end).with_cause(e.what()));
  } catch (...) {
    return fail(Error(abnormal_end).with_cause("an exception of unknown type"));
  }
}

Thread& Thread::operator=(Thread&& other) noexcept {
  // The thread held so far is joined first, because assigning over a std::thread that is still
  // joinable ends the process.
  if (this != &other) {
    (void)join();
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

Thread::~Thread() { (void)join(); }

Status Thread::join() {
  // A second call skips the wait and returns the stored outcome again.
  if (thread_.joinable()) thread_.join();
  if (!outcome_) return {};
  return *outcome_;
}

Result<Thread> start_thread(std::function<Status()> body, std::string abnormal_end,
                            std::function<void(const Error&)> failed,
                            const ThreadStarter& starter) {
  Thread thread;
  thread.outcome_ = std::make_unique<Status>();
  // The slot is on the heap, so this pointer stays valid when the Thread object is moved to the
  // caller.
  Status* outcome = thread.outcome_.get();
  std::function<void()> run = [outcome, body = std::move(body),
                               abnormal_end = std::move(abnormal_end), failed = std::move(failed)] {
    *outcome = run_guarded(body, abnormal_end);
    if (!*outcome && failed) failed(outcome->error());
  };
  try {
    thread.thread_ = starter ? starter(std::move(run)) : std::thread(std::move(run));
  } catch (const std::system_error& e) {
    return fail(refused(e));
  }
  return thread;
}

void ThreadGroup::begin() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void ThreadGroup::end() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

bool ThreadGroup::wait_for_all(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

Status start_detached(std::function<Status()> body, std::string abnormal_end,
                      std::function<void(const Error&)> failed,
                      const std::shared_ptr<ThreadGroup>& group) {
  // Counted before the thread exists, so a wait_for_all that follows this call cannot miss it.
  if (group) group->begin();
  try {
    std::thread([group, body = std::move(body), abnormal_end = std::move(abnormal_end),
                 failed = std::move(failed)]() mutable {
      struct Ending {
        ThreadGroup* group;
        ~Ending() {
          if (group) group->end();
        }
      } ending{group.get()};
      // The body and what it captured are gone before the group hears of the end: a closing
      // process must not clean up under work that still holds its parts.
      {
        // Moved into a local, because the closure's own members would outlive `ending` and still
        // be there when the group hears of the end.
        auto work = std::move(body);
        const Status outcome = run_guarded(work, abnormal_end);
        if (!outcome && failed) failed(outcome.error());
        auto report = std::move(failed);
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The thread never ran, so no Ending will take the count back.
    if (group) group->end();
    return fail(refused(e));
  }
  return {};
}

}  // namespace vendrel
