/*
 * Prices a block in time and books it on the caller's timeline; the state is read and rewritten
 * without a lock, so callers sharing it must serialize their calls.
 */
#include "transfer/rate_limit.h"

#include <algorithm>

namespace vendrel {

namespace {
constexpr double bytes_per_mib = 1024.0 * 1024.0;
}  // namespace

std::chrono::steady_clock::time_point reserve_rate(RateLimitState& state,
                                                   std::chrono::steady_clock::time_point now,
                                                   std::uint64_t bytes, std::uint64_t limit_mib) {
  using Clock = std::chrono::steady_clock;
  if (limit_mib == 0 || bytes == 0) return now;
  const auto cost = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
      static_cast<double>(bytes) / bytes_per_mib / static_cast<double>(limit_mib)));
  const Clock::time_point start = state.next_free ? std::max(now, *state.next_free) : now;
  // The cost delays the next reservation, not this one.
  state.next_free = start + cost;
  return start;
}

}  // namespace vendrel
