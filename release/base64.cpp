#include "release/base64.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>
#if defined(__x86_64__) || defined(_M_X64)
#include <tmmintrin.h>
#define VENDREL_BASE64_SSSE3 1
#endif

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

#if defined(VENDREL_BASE64_SSSE3)
// Four quads to twelve bytes per step with SSSE3 (Muła's and Lemire's method: each character's
// nibbles look up whether it is in the alphabet and what to add to it for its value). x86-64
// only promises SSE2, so the caller asks the processor first. Each step stores sixteen bytes,
// the last four overwritten by the next step, and steps only while that stays inside the range;
// it stops before a step holding a character outside the alphabet, whose offset the scalar loop
// then finds. Returns the quad it stopped at.
__attribute__((target("ssse3"))) std::size_t decode_quads_ssse3(const unsigned char* in,
                                                                std::size_t first, std::size_t end,
                                                                unsigned char* out,
                                                                unsigned char* copy) {
  // Bit sets by low and by high nibble: a character is outside the alphabet exactly when its
  // two sets share a bit.
  const __m128i lut_lo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lut_hi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add by high nibble; '/' shares its nibble with '+' and takes the entry before it.
  const __m128i lut_roll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i pack_pairs = _mm_set1_epi32(0x01400140);
  const __m128i pack_quads = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t q = first;
  for (; q + 6 <= end; q += 4) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + q * 4));
    const __m128i hi_nibbles = _mm_and_si128(_mm_srli_epi32(text, 4), nibble);
    const __m128i lo_nibbles = _mm_and_si128(text, nibble);
    const __m128i outside =
        _mm_and_si128(_mm_shuffle_epi8(lut_lo, lo_nibbles), _mm_shuffle_epi8(lut_hi, hi_nibbles));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(outside, _mm_setzero_si128())) != 0xFFFF) break;
    const __m128i roll =
        _mm_shuffle_epi8(lut_roll, _mm_add_epi8(_mm_cmpeq_epi8(text, slash), hi_nibbles));
    const __m128i values = _mm_add_epi8(text, roll);
    const __m128i pairs = _mm_maddubs_epi16(values, pack_pairs);
    const __m128i bytes = _mm_shuffle_epi8(_mm_madd_epi16(pairs, pack_quads), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q * 3), bytes);
    if (copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + q * 3), bytes);
  }
  return q;
}

// Asked while the program starts, possibly before the compiler's own start-up code has looked
// at the processor, which the check relies on: it looks first.
const bool has_ssse3 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

// Decodes the quads [first, end) of `in` into their place in `out`, and in `copy` when it is
// given; none of them is the last quad of the text, which may carry padding. Writes nothing
// outside the range's own bytes, so blocks can be decoded side by side.
Status decode_quads(const unsigned char* in, std::size_t first, std::size_t end, unsigned char* out,
                    unsigned char* copy) {
  std::size_t q = first;
#if defined(VENDREL_BASE64_SSSE3)
  if (has_ssse3) q = decode_quads_ssse3(in, first, end, out, copy);
#endif
  const auto& t = tables.shifted;
  const unsigned char* i = in + q * 4;
  // Each quad before the range's last is stored as four bytes, the fourth overwritten by the
  // next quad: one store instead of three.
  for (; q + 1 < end; ++q, i += 4) {
    std::uint32_t v = t[0][i[0]] | t[1][i[1]] | t[2][i[2]] | t[3][i[3]];
    if (v & invalid) break;
    unsigned char four[4] = {static_cast<unsigned char>(v >> 16),
                             static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v), 0};
    std::memcpy(out + q * 3, four, 4);
    if (copy) std::memcpy(copy + q * 3, four, 4);
  }
  for (; q < end; ++q, i += 4) {
    std::uint32_t v = t[0][i[0]] | t[1][i[1]] | t[2][i[2]] | t[3][i[3]];
    if (v & invalid) {
      for (std::size_t k = 0; k < 4; ++k) {
        if (value_of(i[k]) & invalid) return fail(bad_character(q * 4 + k));
      }
    }
    const unsigned char three[3] = {static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v)};
    std::memcpy(out + q * 3, three, 3);
    if (copy) std::memcpy(copy + q * 3, three, 3);
  }
  return {};
}

// The quads before the last, block by block: in order on the calling thread, or taken by up to
// `workers` threads from a counter. A block's bytes are handed on once it and every block before
// it are decoded; the first block that fails decides the message, as it would decoded in order.
Status decode_blocks(const unsigned char* in, std::size_t quads, unsigned char* out,
                     unsigned char* copy, std::size_t workers,
                     const std::function<void(std::string_view)>& on_block) {
  const auto hand_on = [&](std::size_t bytes) {
    if (on_block) on_block(std::string_view(reinterpret_cast<const char*>(out), bytes));
  };
  const std::size_t blocks = (quads + block_quads - 1) / block_quads;
  if (workers <= 1 || blocks <= 1) {
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t end = std::min(quads, (b + 1) * block_quads);
      VENDREL_TRY(decode_quads(in, b * block_quads, end, out, copy));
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
      Status status = decode_quads(in, b * block_quads, end, out, copy);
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

// All quads of a text of `quads` quads, the last carrying `padding`, into `out` and `copy`.
Status decode_text(const unsigned char* in, std::size_t quads, std::size_t padding,
                   unsigned char* out, unsigned char* copy, std::size_t workers,
                   const std::function<void(std::string_view)>& on_block) {
  VENDREL_TRY(decode_blocks(in, quads - 1, out, copy, workers, on_block));

  // The last quad carries the padding, if any.
  const std::size_t base = (quads - 1) * 4;
  in += base;
  const std::size_t data_chars = 4 - padding;
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < data_chars; ++k) {
    std::uint32_t part = value_of(in[k]);
    if (part & invalid) return fail(bad_character(base + k));
    v |= part << (18 - 6 * k);
  }
  if ((padding == 2 && (v & 0xFFFF)) || (padding == 1 && (v & 0xFF)))
    return fail("Non-canonical Base64 padding");
  const unsigned char last[3] = {static_cast<unsigned char>(v >> 16),
                                 static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  std::memcpy(out + (quads - 1) * 3, last, 3 - padding);
  if (copy) std::memcpy(copy + (quads - 1) * 3, last, 3 - padding);
  return {};
}

// What a text `fill` failed to fill is left as.
enum class OnFailure : unsigned char { keep_size, empty };

// `text` sized to `size` bytes, with `room` more behind them, for `fill` to write every byte
// of: filling them with zeros first would cost as much again as the decoding. Keeps its size
// whatever `fill` returns with OnFailure::keep_size, and is left empty after a failure
// otherwise.
template <class Fill>
Status sized(std::string& text, std::size_t size, std::size_t room, OnFailure on_failure,
             Fill&& fill) {
  const bool keep = on_failure == OnFailure::keep_size;
  text.clear();
  text.reserve(size + room);
  Status status;
  text.resize_and_overwrite(size, [&](char* data, std::size_t) {
    status = fill(reinterpret_cast<unsigned char*>(data));
    return status || keep ? size : 0;
  });
  return status;
}

}  // namespace

Status base64_decode(std::string_view text, std::string& out,
                     const std::function<void(std::string_view)>& on_block, std::size_t workers,
                     std::string* copy, std::size_t copy_room) {
  out.clear();
  if (copy) copy->clear();
  if (text.size() % 4 != 0) return fail("Invalid Base64 length " + std::to_string(text.size()));
  if (text.empty()) return {};
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t quads = text.size() / 4;
  const std::size_t padding = in[text.size() - 1] == '=' ? (in[text.size() - 2] == '=' ? 2 : 1) : 0;
  const std::size_t size = quads * 3 - padding;

  // Sixteen bytes of spare room let the JSON reader that usually follows scan the bytes in
  // place without copying them first. What was handed on must stay where it is after a
  // failure, so `out` keeps its size then.
  return sized(out, size, 16, OnFailure::keep_size, [&](unsigned char* bytes) {
    if (!copy) return decode_text(in, quads, padding, bytes, nullptr, workers, on_block);
    return sized(*copy, size, copy_room, OnFailure::empty, [&](unsigned char* copied) {
      return decode_text(in, quads, padding, bytes, copied, workers, on_block);
    });
  });
}

}  // namespace vendrel
