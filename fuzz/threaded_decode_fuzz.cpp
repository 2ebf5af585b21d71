// The signed document's threaded decoding and hash: a document made from the input, repeated
// past the size at which the Base64 is decoded by several threads and hashed by another, its
// text spoilt where the input says, against the decoder and the verifier in order on one
// thread. Both must agree byte for byte: on the bytes, the verdict and any failure's message.
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_trust.h"
#include "release/base64.h"
#include "release/ed25519.h"
#include "release/gcrypt_init.h"
#include "release/signed_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  if (size < 4) return 0;
  ensure_gcrypt_ready();
  // The first bytes say where the text is spoilt and how much longer than the threshold of
  // 512 KiB of text (384 KiB of bytes) the document is; the rest is the document's pattern.
  std::uint32_t spoil_at;
  std::memcpy(&spoil_at, data, 4);
  const std::string_view pattern = fuzz::as_text(data + 4, size - 4);
  const std::size_t length = 384 * 1024 + (spoil_at >> 20);
  std::string document;
  document.reserve(length);
  while (document.size() < length)
    document.append(pattern.empty() ? std::string_view("v") : pattern);
  document.resize(length);
  std::string text = base64_encode(document);
  // The top bit spoils the text with the pattern itself (a byte outside the alphabet, padding
  // in the middle, a length not a multiple of four); the next one signs another document.
  if ((spoil_at & 0x80000000u) != 0 && !pattern.empty()) {
    const std::size_t at = (spoil_at & 0xFFFFF) % text.size();
    text.replace(at, std::min(pattern.size(), text.size() - at), pattern.substr(0, 16));
  }
  const std::string signed_bytes = (spoil_at & 0x40000000u) != 0 ? document + "!" : document;
  auto signature = ed25519_sign(fuzz::fuzz_seed(), signed_bytes);
  auto key = ed25519_public_key_from_seed(fuzz::fuzz_seed());
  fuzz::require(signature && key, "the fuzz key signs");

  std::string copy;
  std::string seen_meanwhile;
  auto threaded = decode_signed_document(
      text, *key, *signature, [&](std::string_view bytes) { seen_meanwhile = bytes; }, &copy, 64);
  auto in_order = base64_decode(text);
  fuzz::require(threaded.has_value() == in_order.has_value(), "both decode, or neither");
  if (!in_order) {
    fuzz::require(threaded.error().text() == in_order.error().text(), "the same failure");
    return 0;
  }
  fuzz::require(threaded->bytes == *in_order, "the same bytes");
  fuzz::require(copy == *in_order && seen_meanwhile == *in_order,
                "the copy and the reader's bytes");
  fuzz::require(threaded->signature_holds == ed25519_verify(*key, *in_order, *signature),
                "the same verdict");
  return 0;
}
