#include "release/signed_document.h"

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "release/base64.h"

namespace vendrel {

namespace {

// Below this a second thread costs more than it saves.
constexpr std::size_t pipelined_text_bytes = 512 * 1024;

Result<SignedDocument> decode_then_verify(std::string_view signed_text, const Ed25519PublicKey& key,
                                          const Ed25519Signature& signature) {
  VENDREL_TRY_ASSIGN(bytes, base64_decode(signed_text));
  bool holds = ed25519_verify(key, bytes, signature);
  return SignedDocument{std::move(bytes), holds};
}

}  // namespace

Result<SignedDocument> decode_signed_document(std::string_view signed_text,
                                              const Ed25519PublicKey& key,
                                              const Ed25519Signature& signature) {
  if (signed_text.size() < pipelined_text_bytes)
    return decode_then_verify(signed_text, key, signature);

  // The decoder publishes how many bytes are final; the top bit says it has ended, with a
  // result or a failure. The bytes never move once decoded.
  constexpr std::uint64_t ended = std::uint64_t{1} << 63;
  std::atomic<std::uint64_t> progress{0};
  std::string bytes;           // outlives the hasher, which reads it
  const char* data = nullptr;  // written once, before the first publication
  Ed25519Verification verification(key, signature);
  std::thread hasher;
  try {
    hasher = std::thread([&] {
      std::uint64_t hashed = 0;
      while (true) {
        std::uint64_t seen = progress.load(std::memory_order_acquire);
        std::uint64_t ready = seen & ~ended;
        if (ready > hashed) {
          verification.update(std::string_view(data + hashed, ready - hashed));
          hashed = ready;
          continue;
        }
        if (seen & ended) return;
        progress.wait(seen, std::memory_order_acquire);
      }
    });
  } catch (const std::system_error&) {
    return decode_then_verify(signed_text, key, signature);
  }

  std::uint64_t published = 0;
  auto publish = [&](std::string_view so_far, std::uint64_t flags) {
    if (published == 0 && !so_far.empty()) data = so_far.data();
    published = so_far.size();
    progress.store(published | flags, std::memory_order_release);
    progress.notify_one();
  };
  Status decoded =
      base64_decode(signed_text, bytes, [&](std::string_view so_far) { publish(so_far, 0); });
  if (decoded) {
    publish(bytes, ended);
  } else {
    progress.store(published | ended, std::memory_order_release);
    progress.notify_one();
  }
  hasher.join();
  if (!decoded) return std::unexpected(std::move(decoded).error());
  bool holds = verification.finish();
  return SignedDocument{std::move(bytes), holds};
}

}  // namespace vendrel
