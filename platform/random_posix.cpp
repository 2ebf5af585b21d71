/*
 * Fills the span by calling getrandom until nothing is left, aborting on any error but an
 * interrupting signal.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/random.h"

namespace vendrel::platform {

void random_bytes(std::span<std::byte> out) {
  while (!out.empty()) {
    const ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fputs("The system's random source failed\n", stderr);
      std::abort();
    }
    // A call may deliver fewer bytes than asked for; the loop fetches the rest.
    out = out.subspan(static_cast<std::size_t>(got));
  }
}

}  // namespace vendrel::platform
