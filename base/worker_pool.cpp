/*
 * Spawns the extra workers first, runs worker 0 on the caller, then joins the rest in the order
 * they started, which puts the outcomes in worker order.
 */
#include "base/worker_pool.h"

#include <utility>

namespace vendrel {

std::vector<Status> run_workers(std::size_t count, const std::function<Status(std::size_t)>& work,
                                const std::string& abnormal_end,
                                const ThreadStarter& start_thread_with) {
  // Must precede the reserve: count - 1 on an unsigned 0 would wrap around.
  if (count == 0) count = 1;
  std::vector<Thread> threads;
  threads.reserve(count - 1);
  for (std::size_t worker = 1; worker < count; ++worker) {
    auto started =
        start_thread([&work, worker] { return work(worker); }, abnormal_end, {}, start_thread_with);
    // Out of threads: the ones that started, and this one, share what is left.
    if (!started) break;
    threads.push_back(std::move(*started));
  }
  std::vector<Status> outcomes;
  outcomes.reserve(threads.size() + 1);
  // Guarded, so a throw here becomes an outcome and the joins below still happen.
  outcomes.push_back(run_guarded([&work] { return work(0); }, abnormal_end));
  for (Thread& thread : threads) outcomes.push_back(thread.join());
  return outcomes;
}

Status first_failure(std::vector<Status> outcomes) {
  for (Status& outcome : outcomes) {
    if (!outcome) return std::unexpected(std::move(outcome).error());
  }
  return {};
}

}  // namespace vendrel
