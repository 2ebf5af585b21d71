#include "install/parallel_items.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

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

  auto worker = [&] {
    for (;;) {
      std::size_t position = next.fetch_add(1, std::memory_order_relaxed);
      if (position >= count) return;
      std::size_t index = order[position];
      if (first_failure.load(std::memory_order_relaxed) < index) continue;
      ItemTurn turn(index, first_failure);
      Status status;
      try {
        status = work(turn);
      } catch (const std::exception& e) {
        status = fail(std::string("Internal error: ") + e.what());
      }
      if (status) continue;
      std::lock_guard lock(failure_mutex);
      if (index < first_failure.load(std::memory_order_relaxed)) {
        first_failure.store(index, std::memory_order_relaxed);
        failure = std::move(status).error();
      }
    }
  };

  unsigned helpers = static_cast<unsigned>(std::min<std::size_t>(count, std::max(threads, 1u)) -
                                           (count > 0 ? 1 : 0));
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) pool.emplace_back(worker);
  worker();
  pool.clear();  // joins

  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

unsigned item_threads(unsigned cap) {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores == 0 ? 1u : cores, 1u, std::max(cap, 1u));
}

}  // namespace vendrel
