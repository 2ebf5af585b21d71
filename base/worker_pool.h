// Work shared by a few threads: the download workers, the cache check's helpers, the file work
// of assembly and verification. One policy for all of them:
//  - The calling thread is always worker 0, so the work gets done even when the system gives
//    no thread at all. A thread the system refuses (start_thread's error, base/thread.h) means
//    fewer workers, never a failure: the work must be shared through something the workers take
//    from (an atomic index), not split up front.
//  - An exception out of a worker ends that worker only, as an error value whose message says
//    what the caller makes of it and whose cause is the exception's own text (run_guarded).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/thread.h"

namespace vendrel {

// Runs work(worker) for worker in [0, count) (count 0 counts as 1), worker 0 on the calling
// thread and each other one on a thread of its own, and returns when every worker has ended.
// The outcomes come in worker order; a worker whose thread the system refused did not run and
// has no outcome, so the result holds between 1 and count entries (workers 0, 1, … in order).
// A worker that throws ends with Error(abnormal_end).with_cause(what the exception says).
// `start_thread_with` makes each thread (see ThreadStarter).
[[nodiscard]] std::vector<Status> run_workers(std::size_t count,
                                              const std::function<Status(std::size_t)>& work,
                                              const std::string& abnormal_end,
                                              const ThreadStarter& start_thread_with = {});

// The first failure among the outcomes, in worker order, or success.
[[nodiscard]] Status first_failure(std::vector<Status> outcomes);

}  // namespace vendrel
