// The shared speed limit as arithmetic: every block a download worker has read reserves its
// share of one timeline that all workers of a job share, so together they move at most the
// limit. No clock and no sleeping here; JobProgress takes the time and sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vendrel {

// Where the shared timeline stands: the first instant no reservation holds yet (unset before
// the first reservation under a limit).
struct RateLimitState {
  std::optional<std::chrono::steady_clock::time_point> next_free;
};

// A block of `bytes` read at `now` under `limit_mib` MiB per second (2^20 bytes; 0 means no
// limit): returns when it may go on, the later of `now` and the timeline's next free instant,
// and moves the timeline on by bytes / 2^20 / limit_mib seconds from there. Time the timeline
// was idle is not saved up, so a limit is never exceeded in a burst after a pause. Without a
// limit, or for no bytes, returns `now` and leaves the timeline alone.
std::chrono::steady_clock::time_point reserve_rate(RateLimitState& state,
                                                   std::chrono::steady_clock::time_point now,
                                                   std::uint64_t bytes, std::uint64_t limit_mib);

}  // namespace vendrel
