#include "release/ed25519.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>

#include "platform/random.h"
#include "release/gcrypt_init.h"

namespace vendrel {

namespace {

// Owns one S-expression.
class Sexp {
 public:
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(sexp_); }
  gcry_sexp_t* out() { return &sexp_; }
  gcry_sexp_t get() const { return sexp_; }

 private:
  gcry_sexp_t sexp_ = nullptr;
};

std::string gcrypt_text(gcry_error_t error) { return gcry_strerror(error); }

gcry_error_t build_public_key(Sexp& key, const std::array<std::byte, 32>& bytes) {
  return gcry_sexp_build(key.out(), nullptr,
                         "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                         static_cast<int>(bytes.size()), bytes.data());
}

gcry_error_t build_private_key(Sexp& key, const Ed25519Seed& seed) {
  return gcry_sexp_build(key.out(), nullptr,
                         "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                         static_cast<int>(seed.size()), seed.data());
}

gcry_error_t build_message(Sexp& data, std::string_view message) {
  return gcry_sexp_build(data.out(), nullptr,
                         "(data (flags eddsa) (hash-algo sha512) (value %b))",
                         static_cast<int>(message.size()), message.data());
}

gcry_error_t verify_with(const Sexp& key, std::string_view message,
                         const Ed25519Signature& signature) {
  Sexp data;
  if (auto e = build_message(data, message)) return e;
  Sexp sig;
  if (auto e = gcry_sexp_build(sig.out(), nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32,
                               signature.data(), 32, signature.data() + 32)) {
    return e;
  }
  return gcry_pk_verify(sig.get(), data.get(), key.get());
}

// libgcrypt 1.10 aborts the process (a failed internal size check) when a key's y coordinate
// is small enough to fit in fewer machine words than the field; honest key generation gives
// such a value with probability 2^-64, and those points are the weak ones anyway.
bool fits_libgcrypt(std::span<const std::byte> bytes) {
  unsigned char top = 0;
  for (std::size_t i = 24; i < 32; ++i) {
    top |= static_cast<unsigned char>(bytes[i]) & (i == 31 ? 0x7F : 0xFF);
  }
  return top != 0;
}

}  // namespace

Result<Ed25519PublicKey> Ed25519PublicKey::from_bytes(std::span<const std::byte> bytes) {
  ensure_gcrypt_ready();
  if (bytes.size() != 32) {
    return fail(Error("Invalid Ed25519 public key")
                    .with_cause("expected 32 bytes, got " + std::to_string(bytes.size())));
  }
  if (!fits_libgcrypt(bytes)) {
    return fail(Error("Invalid Ed25519 public key").with_cause("Weak point encoding"));
  }
  Ed25519PublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  // libgcrypt decodes the point only while verifying; a trial run over an empty message tells
  // a key it cannot decode ("Broken public key") from one that merely did not sign it.
  Sexp sexp;
  if (auto e = build_public_key(sexp, key.bytes_)) {
    return fail(Error("Invalid Ed25519 public key").with_cause(gcrypt_text(e)));
  }
  Ed25519Signature probe{};
  gcry_error_t e = verify_with(sexp, {}, probe);
  if (e && gcry_err_code(e) != GPG_ERR_BAD_SIGNATURE) {
    return fail(Error("Invalid Ed25519 public key").with_cause(gcrypt_text(e)));
  }
  return key;
}

Result<Ed25519Signature> ed25519_signature_from_bytes(std::span<const std::byte> bytes) {
  if (bytes.size() != 64) {
    return fail("Invalid Ed25519 signature length " + std::to_string(bytes.size()));
  }
  Ed25519Signature signature;
  std::copy(bytes.begin(), bytes.end(), signature.begin());
  return signature;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    const Ed25519Signature& signature) {
  ensure_gcrypt_ready();
  Sexp sexp;
  if (build_public_key(sexp, key.bytes())) return false;
  return verify_with(sexp, message, signature) == 0;
}

Result<Ed25519PublicKey> ed25519_public_key_from_seed(const Ed25519Seed& seed) {
  ensure_gcrypt_ready();
  Sexp key;
  if (auto e = build_private_key(key, seed)) {
    return fail(Error("Cannot derive the Ed25519 public key").with_cause(gcrypt_text(e)));
  }
  gcry_ctx_t context = nullptr;
  if (auto e = gcry_mpi_ec_new(&context, key.get(), nullptr)) {
    return fail(Error("Cannot derive the Ed25519 public key").with_cause(gcrypt_text(e)));
  }
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", context, 1);
  gcry_ctx_release(context);
  if (!q) return fail("Cannot derive the Ed25519 public key");
  unsigned int bits = 0;
  const void* encoded = gcry_mpi_get_opaque(q, &bits);
  std::array<std::byte, 32> bytes{};
  bool complete = encoded && bits == 256;
  if (complete) std::memcpy(bytes.data(), encoded, bytes.size());
  gcry_mpi_release(q);
  if (!complete) return fail("Cannot derive the Ed25519 public key");
  return Ed25519PublicKey::from_bytes(bytes);
}

Result<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed, std::string_view message) {
  ensure_gcrypt_ready();
  Sexp key;
  if (auto e = build_private_key(key, seed)) {
    return fail(Error("Cannot sign").with_cause(gcrypt_text(e)));
  }
  Sexp data;
  if (auto e = build_message(data, message)) {
    return fail(Error("Cannot sign").with_cause(gcrypt_text(e)));
  }
  Sexp signature;
  if (auto e = gcry_pk_sign(signature.out(), data.get(), key.get())) {
    return fail(Error("Cannot sign").with_cause(gcrypt_text(e)));
  }
  Ed25519Signature out{};
  const char* names[] = {"r", "s"};
  for (int part = 0; part < 2; ++part) {
    Sexp token;
    *token.out() = gcry_sexp_find_token(signature.get(), names[part], 0);
    std::size_t length = 0;
    const char* value = token.get() ? gcry_sexp_nth_data(token.get(), 1, &length) : nullptr;
    if (!value || length != 32) return fail("Cannot sign: unexpected signature form");
    std::memcpy(out.data() + 32 * part, value, 32);
  }
  return out;
}

Ed25519Seed ed25519_generate_seed() {
  Ed25519Seed seed{};
  platform::random_bytes(seed);
  return seed;
}

}  // namespace vendrel
