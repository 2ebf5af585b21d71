#include "release/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace vendrel {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t invalid = 0x01000000;

// One table per position of a quad, each value already shifted into place, so a quad decodes
// with four loads and three ORs; any invalid character leaves the 0x01000000 bit set.
struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> shifted{};
  constexpr DecodeTables() {
    for (auto& table : shifted) table.fill(invalid);
    for (std::uint32_t v = 0; v < 64; ++v) {
      auto c = static_cast<unsigned char>(alphabet[v]);
      shifted[0][c] = v << 18;
      shifted[1][c] = v << 12;
      shifted[2][c] = v << 6;
      shifted[3][c] = v;
    }
  }
};
constexpr DecodeTables tables;

std::uint32_t value_of(unsigned char c) { return tables.shifted[3][c]; }

std::string bad_character(std::size_t offset) {
  return "Invalid Base64 character at offset " + std::to_string(offset);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    *o++ = alphabet[(v >> 6) & 63];
    *o++ = alphabet[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8;
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    *o++ = alphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  std::string out;
  VENDREL_TRY(base64_decode(text, out, nullptr));
  return out;
}

Status base64_decode(std::string_view text, std::string& out,
                     const std::function<void(std::string_view)>& on_block) {
  out.clear();
  if (text.size() % 4 != 0) return fail("Invalid Base64 length " + std::to_string(text.size()));
  if (text.empty()) return {};
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t quads = text.size() / 4;
  std::size_t padding = in[text.size() - 1] == '=' ? (in[text.size() - 2] == '=' ? 2 : 1) : 0;

  // Sixteen bytes of spare room let the JSON reader that usually follows scan the bytes in
  // place without copying them first.
  out.reserve(quads * 3 - padding + 16);
  out.resize(quads * 3 - padding);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const auto& t = tables.shifted;
  constexpr std::size_t block_quads = 65536;
  std::size_t q = 0;
  while (q + 1 < quads) {
    std::size_t block_end = std::min(quads - 1, q + block_quads);
    // Each quad before the block's last is stored as four bytes, the fourth overwritten by
    // the next quad: one store instead of three.
    for (; q + 1 < block_end; ++q, in += 4, o += 3) {
      std::uint32_t v = t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
      if (v & invalid) break;
      unsigned char four[4] = {static_cast<unsigned char>(v >> 16),
                               static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v),
                               0};
      std::memcpy(o, four, 4);
    }
    for (; q < block_end; ++q, in += 4, o += 3) {
      std::uint32_t v = t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
      if (v & invalid) {
        for (std::size_t k = 0; k < 4; ++k) {
          if (value_of(in[k]) & invalid) return fail(bad_character(q * 4 + k));
        }
      }
      o[0] = static_cast<unsigned char>(v >> 16);
      o[1] = static_cast<unsigned char>(v >> 8);
      o[2] = static_cast<unsigned char>(v);
    }
    if (on_block) on_block(std::string_view(out.data(), q * 3));
  }

  // The last quad carries the padding, if any.
  std::size_t base = (quads - 1) * 4;
  std::size_t data_chars = 4 - padding;
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < data_chars; ++k) {
    std::uint32_t part = value_of(in[k]);
    if (part & invalid) return fail(bad_character(base + k));
    v |= part << (18 - 6 * k);
  }
  if (padding == 2) {
    if (v & 0xFFFF) return fail("Non-canonical Base64 padding");
    o[0] = static_cast<unsigned char>(v >> 16);
  } else if (padding == 1) {
    if (v & 0xFF) return fail("Non-canonical Base64 padding");
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
  } else {
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
  }
  return {};
}

}  // namespace vendrel
