// One piece of blocking work (a native dialog, a shortcut, opening the browser) run on a thread
// of its own, with the answer picked up by the window thread on a later frame. The thread is
// detached: if the window goes away first, the answer is simply dropped.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace vendrel::gui {

template <class T>
class Background {
 public:
  // Starts `work` unless an earlier one is still running; returns whether it started.
  bool start(std::function<T()> work) {
    if (running()) return false;
    auto slot = std::make_shared<Slot>();
    slot_ = slot;
    std::thread([slot, work = std::move(work)]() mutable {
      T answer = work();
      std::lock_guard lock(slot->mutex);
      slot->answer = std::move(answer);
      slot->finished = true;
    }).detach();
    return true;
  }

  bool running() const {
    if (!slot_) return false;
    std::lock_guard lock(slot_->mutex);
    return !slot_->finished;
  }

  // Finished, with the answer not yet taken.
  bool ready() const {
    if (!slot_) return false;
    std::lock_guard lock(slot_->mutex);
    return slot_->finished;
  }

  // The answer, once, when the work has finished.
  std::optional<T> take() {
    if (!slot_) return std::nullopt;
    std::optional<T> answer;
    {
      std::lock_guard lock(slot_->mutex);
      if (!slot_->finished) return std::nullopt;
      answer = std::move(slot_->answer);
    }
    slot_.reset();
    return answer;
  }

 private:
  struct Slot {
    std::mutex mutex;
    bool finished = false;
    std::optional<T> answer;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace vendrel::gui
