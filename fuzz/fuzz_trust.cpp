/*
 * Derives a key pair from a fixed seed, hands out the trust built on its public key, and wraps
 * documents in envelopes signed with the same seed, so that signatures made here match that trust.
 */
#include "fuzz/fuzz_trust.h"

#include <cstdlib>

#include "release/base64.h"
#include "release/gcrypt_init.h"
#include "release/hex.h"

namespace vendrel::fuzz {

const Ed25519Seed& fuzz_seed() {
  static const Ed25519Seed seed = [] {
    Ed25519Seed made;
    // Yields 1, 8, 15 and so on, cut to a byte: the same key in every run, so inputs replay alike.
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = static_cast<std::byte>(i * 7 + 1);
    return made;
  }();
  return seed;
}

const ReleaseTrust& fuzz_trust() {
  static const ReleaseTrust trust = [] {
    ensure_gcrypt_ready();
    auto key = ed25519_public_key_from_seed(fuzz_seed());
    if (!key) std::abort();
    return ReleaseTrust::for_platform(hex_encode(std::span<const std::byte>(key->bytes())),
                                      "linux-x64");
  }();
  return trust;
}

std::string signed_envelope(std::string_view document) {
  ensure_gcrypt_ready();
  auto signature = ed25519_sign(fuzz_seed(), document);
  if (!signature) std::abort();
  // Base64 text holds no quote or backslash, so it needs no JSON escaping.
  return "{\"signed\":\"" + base64_encode(document) + "\",\"signature\":\"" +
         base64_encode(std::string_view(reinterpret_cast<const char*>(signature->data()),
                                        signature->size())) +
         "\"}";
}

Item entry_item() {
  const std::string digest(64, '0');
  Item entry;
  entry.path = "Vendrel";
  entry.size = 1;
  entry.hash = digest;
  entry.executable = true;
  entry.chunks.push_back(Chunk{digest, 1, digest, 9});
  return entry;
}

}  // namespace vendrel::fuzz
