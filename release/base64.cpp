#include "release/base64.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/worker_pool.h"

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
  VENDREL_TRY(base64_decode(text, out, nullptr, 1));
  return out;
}

namespace {

// Quads of text per block: 256 KiB of text, 192 KiB of bytes.
constexpr std::size_t block_quads = 65536;

// Decodes the quads [first, end) of `in` into their place in `out`; none of them is the last
// quad of the text, which may carry padding. Writes nothing outside the range's own bytes, so
// blocks can be decoded side by side.
Status decode_quads(const unsigned char* in, std::size_t first, std::size_t end,
                    unsigned char* out) {
  const auto& t = tables.shifted;
  const unsigned char* i = in + first * 4;
  unsigned char* o = out + first * 3;
  std::size_t q = first;
  // Each quad before the range's last is stored as four bytes, the fourth overwritten by the
  // next quad: one store instead of three.
  for (; q + 1 < end; ++q, i += 4, o += 3) {
    std::uint32_t v = t[0][i[0]] | t[1][i[1]] | t[2][i[2]] | t[3][i[3]];
    if (v & invalid) break;
    unsigned char four[4] = {static_cast<unsigned char>(v >> 16),
                             static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v), 0};
    std::memcpy(o, four, 4);
  }
  for (; q < end; ++q, i += 4, o += 3) {
    std::uint32_t v = t[0][i[0]] | t[1][i[1]] | t[2][i[2]] | t[3][i[3]];
    if (v & invalid) {
      for (std::size_t k = 0; k < 4; ++k) {
        if (value_of(i[k]) & invalid) return fail(bad_character(q * 4 + k));
      }
    }
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
  }
  return {};
}

// The quads before the last, block by block: in order on the calling thread, or taken by up to
// `workers` threads from a counter. A block's bytes are handed on once it and every block before
// it are decoded; the first block that fails decides the message, as it would decoded in order.
Status decode_blocks(const unsigned char* in, std::size_t quads, unsigned char* out,
                     std::size_t workers, const std::function<void(std::string_view)>& on_block) {
  const auto hand_on = [&](std::size_t bytes) {
    if (on_block) on_block(std::string_view(reinterpret_cast<const char*>(out), bytes));
  };
  const std::size_t blocks = (quads + block_quads - 1) / block_quads;
  if (workers <= 1 || blocks <= 1) {
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t end = std::min(quads, (b + 1) * block_quads);
      VENDREL_TRY(decode_quads(in, b * block_quads, end, out));
      hand_on(end * 3);
    }
    return {};
  }

  std::atomic<std::size_t> next{0};
  std::mutex mutex;  // guards what follows, and the handing on, which thus stays in order
  std::vector<bool> decoded(blocks, false);
  std::size_t decoded_from_start = 0;
  std::size_t failed = blocks;  // the first block known to fail
  Status failure;
  const auto work = [&](std::size_t) -> Status {
    for (std::size_t b; (b = next.fetch_add(1)) < blocks;) {
      {
        std::lock_guard lock(mutex);
        if (b > failed) break;  // a block before it fails, and blocks are taken in order
      }
      const std::size_t end = std::min(quads, (b + 1) * block_quads);
      Status status = decode_quads(in, b * block_quads, end, out);
      std::lock_guard lock(mutex);
      if (!status) {
        if (b < failed) {
          failed = b;
          failure = std::move(status);
        }
        break;
      }
      decoded[b] = true;
      const std::size_t before = decoded_from_start;
      while (decoded_from_start < blocks && decoded[decoded_from_start]) ++decoded_from_start;
      if (decoded_from_start > before && failed == blocks)
        hand_on(std::min(quads, decoded_from_start * block_quads) * 3);
    }
    return {};
  };
  VENDREL_TRY(first_failure(run_workers(workers, work, "The Base64 decoding ended abnormally")));
  return failure;
}

}  // namespace

Status base64_decode(std::string_view text, std::string& out,
                     const std::function<void(std::string_view)>& on_block, std::size_t workers) {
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
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  VENDREL_TRY(decode_blocks(in, quads - 1, bytes, workers, on_block));

  // The last quad carries the padding, if any.
  std::size_t base = (quads - 1) * 4;
  in += base;
  unsigned char* o = bytes + (quads - 1) * 3;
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
