// Ed25519 (RFC 8032, pure variant) through libgcrypt: verification for the launcher, key
// derivation and signing for the publishing tool. Messages are the raw bytes signed, never an
// encoding of them. Callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.h"

namespace vendrel {

using Ed25519Seed = std::array<std::byte, 32>;  // the private key as RFC 8032 defines it
using Ed25519Signature = std::array<std::byte, 64>;

// A public key that decodes to a point of the curve.
class Ed25519PublicKey {
 public:
  // Fails with "Invalid Ed25519 public key" (libgcrypt's reason as the cause) for anything
  // but 32 bytes encoding a usable point.
  [[nodiscard]] static Result<Ed25519PublicKey> from_bytes(std::span<const std::byte> bytes);
  const std::array<std::byte, 32>& bytes() const { return bytes_; }

 private:
  std::array<std::byte, 32> bytes_{};
};

// Fails with "Invalid Ed25519 signature length N" unless exactly 64 bytes.
[[nodiscard]] Result<Ed25519Signature> ed25519_signature_from_bytes(
    std::span<const std::byte> bytes);

// True only when `signature` is `key`'s signature of `message`.
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    const Ed25519Signature& signature);

// The same check for a message that arrives in parts: pure Ed25519 hashes the message once,
// after the signature's R and the key, so each part can be hashed as soon as it is there.
// Owned by one thread at a time.
class Ed25519Verification {
 public:
  Ed25519Verification(const Ed25519PublicKey& key, const Ed25519Signature& signature);
  Ed25519Verification(const Ed25519Verification&) = delete;
  Ed25519Verification& operator=(const Ed25519Verification&) = delete;
  ~Ed25519Verification();

  void update(std::string_view part);
  // The verdict over all parts given; the object is spent afterwards.
  bool finish();

 private:
  Ed25519PublicKey key_;
  Ed25519Signature signature_;
  void* hash_;  // libgcrypt's SHA-512 state
};

[[nodiscard]] Result<Ed25519PublicKey> ed25519_public_key_from_seed(const Ed25519Seed& seed);
[[nodiscard]] Result<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed,
                                                    std::string_view message);

// A new seed from the system's random source.
Ed25519Seed ed25519_generate_seed();

}  // namespace vendrel
