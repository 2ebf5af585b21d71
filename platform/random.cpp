#include "platform/random.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace vendrel::platform {

std::string random_alphanumeric(std::size_t count) {
  constexpr std::string_view alphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // 248 = 4 * 62: bytes at or above it are dropped so every character is equally likely.
  constexpr unsigned limit = 248;
  std::string out;
  out.reserve(count);
  std::array<std::byte, 64> pool;
  while (out.size() < count) {
    random_bytes(pool);
    for (std::byte b : pool) {
      const auto value = static_cast<unsigned>(b);
      if (value >= limit) continue;
      out += alphabet[value % alphabet.size()];
      if (out.size() == count) break;
    }
  }
  return out;
}

}  // namespace vendrel::platform
