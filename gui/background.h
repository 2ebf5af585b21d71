// One piece of blocking work (a native dialog, a shortcut, opening the browser) run on a thread
// of its own, with the answer picked up by the window thread on a later frame. The thread is
// detached and uncounted: if the window goes away first, the answer is simply dropped. Work that
// ends abnormally (or gets no thread) answers with its error where the answer can hold one (a
// Status, a Result), and with no answer otherwise.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/thread.h"

namespace vendrel::gui {

template <class T>
class Background {
 public:
  // Starts `work` unless an earlier one is still running; returns whether it started.
  bool start(std::function<T()> work) {
    if (running()) return false;
    auto slot = std::make_shared<Slot>();
    Status started = start_detached(
        [slot, work = std::move(work)]() -> Status {
          slot->finish(work());
          return {};
        },
        "The background work ended abnormally",
        [slot](const Error& error) { slot->finish(failed(error)); });
    if (!started) {
      if constexpr (!holds_errors) return false;
      slot->finish(failed(started.error()));
    }
    slot_ = slot;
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
  static constexpr bool holds_errors = std::is_constructible_v<T, decltype(fail(Error("")))>;

  static std::optional<T> failed(const Error& error) {
    if constexpr (holds_errors) return T(fail(error));
    return std::nullopt;
  }

  struct Slot {
    std::mutex mutex;
    bool finished = false;
    std::optional<T> answer;

    void finish(std::optional<T> given) {
      std::lock_guard lock(mutex);
      if (finished) return;  // the work's own answer came first
      answer = std::move(given);
      finished = true;
    }
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace vendrel::gui
