#include "install/parallel_items.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "base/worker_pool.h"

namespace vendrel {

Status run_items_in_order_of_failure(std::span<const std::uint64_t> weights, unsigned threads,
                                     const std::function<Status(const ItemTurn&)>& work) {
  const std::size_t count = weights.size();
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{std::numeric_limits<std::size_t>::max()};
  std::mutex failure_mutex;
  std::optional<Error> failure;

  auto worker = [&](std::size_t) -> Status {
    for (;;) {
      std::size_t position = next.fetch_add(1, std::memory_order_relaxed);
      if (position >= count) return {};
      std::size_t index = order[position];
      if (first_failure.load(std::memory_order_relaxed) < index) continue;
      ItemTurn turn(index, first_failure);
      Status status;
      try {
        status = work(turn);
      } catch (const std::exception& e) {
        status = fail(Error("Internal error").with_cause(e.what()));
      }
      if (status) continue;
      std::lock_guard lock(failure_mutex);
      if (index < first_failure.load(std::memory_order_relaxed)) {
        first_failure.store(index, std::memory_order_relaxed);
        failure = std::move(status).error();
      }
    }
  };

  // The workers only fail on what escapes the per-item guard above; such a failure has no item
  // to be ordered by, so it comes after an item's own.
  const std::size_t workers = std::min<std::size_t>(count, std::max(threads, 1u));
  Status pool = vendrel::first_failure(run_workers(workers, worker, "Internal error"));

  if (failure) return std::unexpected(std::move(*failure));
  return pool;
}

unsigned item_threads(unsigned cap) {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores == 0 ? 1u : cores, 1u, std::max(cap, 1u));
}

}  // namespace vendrel
