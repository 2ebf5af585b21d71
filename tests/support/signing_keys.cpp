/*
 * Makes Ed25519 key pairs with libgcrypt and signs documents with them. A generated pair is kept
 * as two hex strings, which sign_envelope decodes again before it signs; the public one also goes
 * into the ReleaseTrust that trust and trust_for return. Generating and signing both call
 * ensure_gcrypt_ready first and read their 32-byte results through part.
 */
#include <gcrypt.h>

#include <string>

#include "build_config.h"
#include "release/base64.h"
#include "release/gcrypt_init.h"
#include "release/hex.h"
#include "tests/support/local_service.h"

namespace vendrel::test {
namespace {

// The 32 bytes of one named value of an EdDSA key or signature.
Result<std::string> part(gcry_sexp_t sexp, const char* name) {
  gcry_sexp_t token = gcry_sexp_find_token(sexp, name, 0);
  if (!token) return fail(std::string("Ed25519 value missing: ") + name);
  std::size_t length = 0;
  const char* data = gcry_sexp_nth_data(token, 1, &length);
  // The data pointer reaches into token, so the bytes are copied before the release. A length
  // other than 32 becomes an empty string, reported below as malformed.
  std::string bytes = data && length == 32 ? std::string(data, length) : std::string();
  gcry_sexp_release(token);
  if (bytes.empty()) return fail(std::string("Ed25519 value malformed: ") + name);
  return bytes;
}

}  // namespace

ReleaseTrust TestSigningKeys::trust() const { return trust_for(build::platform_name); }

ReleaseTrust TestSigningKeys::trust_for(std::string_view platform) const {
  return ReleaseTrust::for_platform(public_key_hex, platform);
}

Result<TestSigningKeys> generate_signing_keys() {
  ensure_gcrypt_ready();
  gcry_sexp_t parameters = nullptr;
  gcry_sexp_t key = nullptr;
  gcry_error_t error =
      gcry_sexp_build(&parameters, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))");
  if (!error) error = gcry_pk_genkey(&key, parameters);
  gcry_sexp_release(parameters);
  if (error) {
    return fail(Error("Could not generate a signing key").with_cause(gcry_strerror(error)));
  }
  // The EdDSA private value "d" is the 32-byte seed and "q" the encoded public key.
  auto seed = part(key, "d");
  auto public_key = part(key, "q");
  gcry_sexp_release(key);
  if (!seed) return fail(std::move(seed).error());
  if (!public_key) return fail(std::move(public_key).error());
  return TestSigningKeys{hex_encode(*seed), hex_encode(*public_key)};
}

Result<std::string> TestSigningKeys::sign_envelope(std::string_view document_bytes) const {
  ensure_gcrypt_ready();
  VENDREL_TRY_ASSIGN(seed, hex_decode(private_seed_hex));
  VENDREL_TRY_ASSIGN(public_key, hex_decode(public_key_hex));
  gcry_sexp_t key = nullptr;
  gcry_sexp_t data = nullptr;
  gcry_sexp_t signature = nullptr;
  gcry_error_t error = gcry_sexp_build(
      &key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
      static_cast<int>(public_key.size()), public_key.data(), static_cast<int>(seed.size()),
      seed.data());
  if (!error) {
    error = gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                            static_cast<int>(document_bytes.size()), document_bytes.data());
  }
  if (!error) error = gcry_pk_sign(&signature, data, key);
  gcry_sexp_release(key);
  gcry_sexp_release(data);
  if (error) return fail(Error("Could not sign the document").with_cause(gcry_strerror(error)));
  auto r = part(signature, "r");
  auto s = part(signature, "s");
  gcry_sexp_release(signature);
  if (!r) return fail(std::move(r).error());
  if (!s) return fail(std::move(s).error());
  // R followed by S, 32 + 32 = 64 bytes, is the Ed25519 signature. Base64 keeps the signed bytes
  // exact inside the JSON and needs no escaping there.
  return "{\"signed\":\"" + base64_encode(document_bytes) + "\",\"signature\":\"" +
         base64_encode(*r + *s) + "\"}";
}

}  // namespace vendrel::test
