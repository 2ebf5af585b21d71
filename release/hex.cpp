#include "release/hex.h"

#include <cstdint>
#include <cstring>

namespace vendrel {

namespace {

constexpr char digits[] = "0123456789abcdef";

int nibble(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_encode(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = digits[b >> 4];
    out[2 * i + 1] = digits[b & 15];
  }
  return out;
}

std::string hex_encode(std::span<const std::byte> bytes) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail("Odd number of hexadecimal digits");
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = nibble(static_cast<unsigned char>(text[i]));
    int low = nibble(static_cast<unsigned char>(text[i + 1]));
    if (high < 0 || low < 0) {
      return fail("Invalid hexadecimal character at offset " +
                  std::to_string(high < 0 ? i : i + 1));
    }
    out[i / 2] = static_cast<char>(high << 4 | low);
  }
  return out;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  // Eight characters at a time: a byte lies in [lo, hi] when adding 0x80 - lo sets its top bit
  // and adding 0x7F - hi does not (no carry crosses bytes, all being below 0x80). Digests mix
  // digits and letters at random, which a loop branching per character mispredicts.
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t tops = 0x8080808080808080ULL;
  auto in_range = [](std::uint64_t w, std::uint64_t lo, std::uint64_t hi) {
    return (w + (0x80 - lo) * ones) & ~(w + (0x7F - hi) * ones) & tops;
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (w & tops) return false;
    if ((in_range(w, '0', '9') | in_range(w, 'a', 'f')) != tops) return false;
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace vendrel
