// The connect time-out of the clients the test servers hand out: a TLS handshake with a
// sanitized server on a loaded machine can take longer than the product's 5 s, and a test must
// not fail for the machine's load.
#pragma once

#include <chrono>

namespace vendrel::testing {

inline constexpr std::chrono::milliseconds test_connect_timeout{60000};

}  // namespace vendrel::testing
