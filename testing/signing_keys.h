// Fresh Ed25519 release-signing key pairs for tests; nothing here is ever a production secret.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "release/ed25519.h"
#include "release/verify.h"

namespace vendrel::testing {

struct TestSigningKeys {
  std::string private_seed_hex;  // 64 hex characters (what the publishing tool signs with)
  std::string public_key_hex;    // 64 hex characters

  // The seed as bytes; a key pair read from files with a malformed seed gives zeros.
  Ed25519Seed seed() const;
  // Trust in this key with this edition's platform and entry names.
  ReleaseTrust trust() const;
  // Trust in this key with another platform's names ("windows-x64", "linux-x64").
  ReleaseTrust trust_for(std::string_view platform) const;
  // {"signed": Base64 of the bytes, "signature": Base64 of their Ed25519 signature}: any
  // document, well-formed or not, signed by this key (no publishing tool needed).
  [[nodiscard]] Result<std::string> sign_envelope(std::string_view document_bytes) const;
};

// A new key pair from the system's random source.
TestSigningKeys generate_signing_keys();

}  // namespace vendrel::testing
