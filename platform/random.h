#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace vendrel::platform {

// Fills `out` from the system's random source (BCryptGenRandom / getrandom). Never fails in
// practice; on the impossible failure the process aborts rather than use guessable names.
void random_bytes(std::span<std::byte> out);

// `count` characters drawn from 0-9, A-Z, a-z (build and temporary file names).
std::string random_alphanumeric(std::size_t count);

}  // namespace vendrel::platform
