// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/random.h"

namespace vendrel::platform {

void random_bytes(std::span<std::byte> out) {
  while (!out.empty()) {
    // BCryptGenRandom takes its length as a 32-bit ULONG, so a larger span goes in steps of at
    // most 1 GiB: 2.5 GiB takes three calls, of 1, 1 and 0.5 GiB.
    const ULONG want = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), want,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::fputs("The system's random source failed\n", stderr);
      std::abort();
    }
    out = out.subspan(want);
  }
}

}  // namespace vendrel::platform
