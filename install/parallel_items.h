// Work on the items of a package on several threads with the outcome of a one-by-one pass in
// package order: the failure returned is that of the lowest failing index, and every item
// before it has been completed. Items after a known failure are skipped or abandoned, since a
// one-by-one pass would never have reached them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"

namespace vendrel {

class ItemTurn {
 public:
  ItemTurn(std::size_t index, const std::atomic<std::size_t>& first_failure)
      : index_(index), first_failure_(first_failure) {}

  std::size_t index() const { return index_; }
  // True once an earlier item has failed: the result of this one no longer matters, and long
  // work should end early (any error may be returned, it is dropped).
  bool abandoned() const { return first_failure_.load(std::memory_order_relaxed) < index_; }

 private:
  std::size_t index_;
  const std::atomic<std::size_t>& first_failure_;
};

// Runs work(turn) for every index in [0, weights.size()) on up to `threads` threads (the
// calling thread among them; fewer when the system refuses threads). An exception out of
// work(turn) is that item's failure, "Internal error" over the exception's text. Heavier items
// start first so that one large file does not end up alone at the end; `weights` only orders the
// work.
[[nodiscard]] Status run_items_in_order_of_failure(
    std::span<const std::uint64_t> weights, unsigned threads,
    const std::function<Status(const ItemTurn&)>& work);

// Worker threads for file work on this machine: its cores, at most `cap`.
unsigned item_threads(unsigned cap);

}  // namespace vendrel
