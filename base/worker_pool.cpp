#include "base/worker_pool.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace vendrel {

namespace {

Status run_guarded(const std::function<Status(std::size_t)>& work, std::size_t worker,
                   const std::string& abnormal_end) {
  try {
    return work(worker);
  } catch (const std::exception& e) {
    return fail(Error(abnormal_end).with_cause(e.what()));
  } catch (...) {
    return fail(Error(abnormal_end).with_cause("an exception of unknown type"));
  }
}

}  // namespace

std::vector<Status> run_workers(std::size_t count, const std::function<Status(std::size_t)>& work,
                                const std::string& abnormal_end,
                                const ThreadStarter& start_thread) {
  if (count == 0) count = 1;
  std::vector<Status> outcomes(count);
  std::vector<std::thread> threads;
  threads.reserve(count - 1);
  for (std::size_t worker = 1; worker < count; ++worker) {
    try {
      std::function<void()> body = [&, worker] {
        outcomes[worker] = run_guarded(work, worker, abnormal_end);
      };
      threads.push_back(start_thread ? start_thread(std::move(body))
                                     : std::thread(std::move(body)));
    } catch (const std::system_error&) {
      // Out of threads (or address space for their stacks): the ones that started, and this
      // one, share what is left.
      break;
    }
  }
  outcomes[0] = run_guarded(work, 0, abnormal_end);
  for (std::thread& thread : threads) thread.join();
  outcomes.resize(threads.size() + 1);
  return outcomes;
}

Status first_failure(std::vector<Status> outcomes) {
  for (Status& outcome : outcomes) {
    if (!outcome) return std::unexpected(std::move(outcome).error());
  }
  return {};
}

}  // namespace vendrel
