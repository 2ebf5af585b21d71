// Base64 with the standard alphabet (RFC 4648 section 4) and canonical padding only: the length
// is a multiple of four, '=' appears only as the last one or two characters, and the bits the
// padding leaves over are zero. No white space or line breaks are accepted, so one byte string
// has exactly one encoding (the form the release signature is made over).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vendrel {

std::string base64_encode(std::string_view bytes);

// Fails with "Invalid Base64 length N", "Invalid Base64 character at offset N" (padding in
// the wrong place counts as one) or "Non-canonical Base64 padding".
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

// The same into `out`, handing `on_block` all bytes decoded so far after each block of 192 KiB
// is decoded together with every block before it, so that a caller can hash them while the
// rest is decoded. `out` is sized once and never moves: bytes handed on stay where they are,
// unchanged, also when a later part fails (its content is then unspecified). The last up to
// three bytes come only with the return. With `workers` above one, blocks are decoded by up to
// that many threads (base/worker_pool.h), the calling one among them; `on_block` is then called
// from any of them, one call at a time and in order, and must not block for long.
// With `copy`, the same bytes are written there as well, with `copy_room` bytes of spare room
// behind them, as they are decoded: a second buffer of the bytes without a second pass over
// them. The copy is whole only on return, and empty after a failure.
[[nodiscard]] Status base64_decode(std::string_view text, std::string& out,
                                   const std::function<void(std::string_view)>& on_block,
                                   std::size_t workers = 1, std::string* copy = nullptr,
                                   std::size_t copy_room = 0);

}  // namespace vendrel
