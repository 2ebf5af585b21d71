// Waiting for a state that another thread or process brings about. Tests wait for states, never
// for fixed times: on a loaded machine any fixed time is sometimes too short.
#pragma once

#include <chrono>
#include <concepts>
#include <thread>

namespace vendrel::testing {

// Long enough for anything a test waits for on a loaded 2-core machine; reached only when the
// state never comes.
inline constexpr std::chrono::milliseconds wait_limit = std::chrono::minutes(1);

// Runs `step` (what moves the state on: a frame, an engine poll, a manual clock's advance) and
// then looks at `done`, with a short pause between rounds, until `done` holds or `limit` has
// passed. True once `done` held; false on time-out.
template <class Done, std::invocable Step>
[[nodiscard]] bool wait_until(Done done, Step step,
                              std::chrono::steady_clock::duration limit = wait_limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    step();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The same for a state that moves on by itself.
template <class Done>
[[nodiscard]] bool wait_until(Done done, std::chrono::steady_clock::duration limit = wait_limit) {
  const auto nothing = [] {};
  return wait_until(done, nothing, limit);
}

}  // namespace vendrel::testing
