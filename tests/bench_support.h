// What the engine's benchmark programs share: ending on a failure, timing, and Play timed to
// the game running.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/error.h"
#include "engine/engine.h"

namespace vendrel::bench {

using Clock = std::chrono::steady_clock;

// The name failures are reported under; main sets its own.
inline const char* program_name = "benchmark";

[[noreturn]] inline void die(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_name, text.c_str());
  std::exit(1);
}

template <class T>
T must(Result<T> result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error().text());
  return std::move(*result);
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts Play and polls as a window would until the job ends: the seconds to "game running".
inline double play_to_running(Engine& engine) {
  const auto start = Clock::now();
  engine.start(JobKind::play);
  double to_running = -1;
  while (engine.activity() != Activity::idle) {
    engine.poll();
    if (to_running < 0 && engine.activity() == Activity::game_running)
      to_running = seconds_since(start);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (engine.last_error()) die("play failed: " + *engine.last_error());
  // The sample game exits at once; a game that ended before a poll saw it running ends the
  // job, which is the same instant within a poll.
  if (to_running < 0) to_running = seconds_since(start);
  return to_running;
}

}  // namespace vendrel::bench
