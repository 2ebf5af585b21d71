/*
 * Computes SHA-256 through libgcrypt, either piece by piece with an object that owns one digest
 * handle from constructor to destructor, or in one call over a whole buffer. Both routes make
 * libgcrypt ready before using it and end in the same hex encoding of the 32 digest bytes.
 */
#include "release/sha256.h"

#include <gcrypt.h>

#include <cstdlib>

#include "release/gcrypt_init.h"
#include "release/hex.h"

namespace vendrel {

Sha256::Sha256() {
  ensure_gcrypt_ready();
  gcry_md_hd_t handle = nullptr;
  // Opening a built-in digest fails only when libgcrypt itself is unusable.
  if (gcry_md_open(&handle, GCRY_MD_SHA256, 0) != 0) std::abort();
  handle_ = handle;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void Sha256::update(std::span<const std::byte> bytes) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes.data(), bytes.size());
}

std::string Sha256::final_hex() {
  // Reading finalizes the hash, and the pointer leads into the handle's own memory, so the digest
  // is encoded while the handle is open.
  auto* digest = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_SHA256);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), 32));
}

std::string sha256_hex(std::span<const std::byte> bytes) {
  ensure_gcrypt_ready();
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, bytes.data(), bytes.size());
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), 32));
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
}

}  // namespace vendrel
