/*
 * Makes and uses the key pairs that tests sign releases with. The pair is kept as hex; seed()
 * turns the private half back into bytes for sign_envelope(), while the trust methods need only
 * the public half.
 */
#include "testing/signing_keys.h"

#include <algorithm>
#include <string>

#include "build_config.h"
#include "release/base64.h"
#include "release/hex.h"

namespace vendrel::testing {

Ed25519Seed TestSigningKeys::seed() const {
  Ed25519Seed seed{};
  auto bytes = hex_decode(private_seed_hex);
  // The size check keeps the copy from running past the fixed-size seed.
  if (bytes && bytes->size() == seed.size())
    std::transform(bytes->begin(), bytes->end(), seed.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
  return seed;
}

ReleaseTrust TestSigningKeys::trust() const { return trust_for(build::platform_name); }

ReleaseTrust TestSigningKeys::trust_for(std::string_view platform) const {
  return ReleaseTrust::for_platform(public_key_hex, platform);
}

Result<std::string> TestSigningKeys::sign_envelope(std::string_view document_bytes) const {
  // The signature covers the document's raw bytes, not their Base64 text.
  VENDREL_TRY_ASSIGN(signature, ed25519_sign(seed(), document_bytes));
  std::string_view signature_bytes(reinterpret_cast<const char*>(signature.data()),
                                   signature.size());
  // Base64 has no quotes or backslashes, so plain joining gives valid JSON whatever the document
  // holds.
  return "{\"signed\":\"" + base64_encode(document_bytes) + "\",\"signature\":\"" +
         base64_encode(signature_bytes) + "\"}";
}

TestSigningKeys generate_signing_keys() {
  const Ed25519Seed seed = ed25519_generate_seed();
  auto public_key = ed25519_public_key_from_seed(seed);
  if (!public_key) std::abort();  // a fresh seed always has a public key
  return TestSigningKeys{hex_encode(seed), hex_encode(public_key->bytes())};
}

}  // namespace vendrel::testing
