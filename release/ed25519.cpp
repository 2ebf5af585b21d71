/*
 * Makes Ed25519 keys and signatures and checks them, working on raw 32-byte and 64-byte strings at
 * the edges and on libgcrypt integers and points inside. Signing expands the seed into a scalar
 * and a prefix, then hashes the message twice, so it needs the whole message at once. Verification
 * hashes the message as it arrives and does the curve arithmetic only in finish(). Malformed keys
 * and signatures come back as a failed Result or false, while failures in setting up libgcrypt
 * objects abort. libgcrypt must be made ready before any of its calls, which the public entry
 * points and the verification constructor see to.
 */
#include "release/ed25519.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/random.h"
#include "release/gcrypt_init.h"

// RFC 8032 section 5.1 on libgcrypt's curve arithmetic and SHA-512. libgcrypt's own EdDSA entry
// points take the message inside an S-expression, whose data items hold at most 65,535 bytes
// (longer ones are silently cut), so they cannot sign or verify a release document; the
// equations are applied here instead, with the message streamed through the hash.

namespace vendrel {

namespace {

// Sole owner of a libgcrypt integer. The move constructor leaves null behind, which
// gcry_mpi_release ignores, so each value is released once.
class Mpi {
 public:
  Mpi() = default;
  explicit Mpi(gcry_mpi_t value) : value_(value) {}
  Mpi(Mpi&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Mpi& operator=(Mpi&&) = delete;
  ~Mpi() { gcry_mpi_release(value_); }
  gcry_mpi_t get() const { return value_; }
  // For calls that store a newly allocated integer. Use it only while this holds null, since a
  // value already held would be overwritten without being released.
  gcry_mpi_t* out() { return &value_; }

 private:
  gcry_mpi_t value_ = nullptr;
};

// Sole owner of a curve point, on the same terms as Mpi. It has to be movable so that decode() can
// return it inside a Result.
class Point {
 public:
  Point() : point_(gcry_mpi_point_new(0)) {}
  explicit Point(gcry_mpi_point_t point) : point_(point) {}
  Point(Point&& other) noexcept : point_(std::exchange(other.point_, nullptr)) {}
  Point& operator=(Point&&) = delete;
  ~Point() { gcry_mpi_point_release(point_); }
  gcry_mpi_point_t get() const { return point_; }

 private:
  gcry_mpi_point_t point_;
};

// One curve context per operation: libgcrypt keeps scratch values in it, so it may not be
// shared between threads.
class Curve {
 public:
  Curve() {
    if (gcry_mpi_ec_new(&context_, nullptr, "Ed25519") != 0) std::abort();
    // The final 1 asks for copies, so these three belong to this object and the destructor
    // releases them alongside the context.
    base_ = gcry_mpi_ec_get_point("g", context_, 1);
    order_ = gcry_mpi_ec_get_mpi("n", context_, 1);
    prime_ = gcry_mpi_ec_get_mpi("p", context_, 1);
    if (!base_ || !order_ || !prime_) std::abort();
  }
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;
  ~Curve() {
    gcry_mpi_point_release(base_);
    gcry_mpi_release(order_);
    gcry_mpi_release(prime_);
    gcry_ctx_release(context_);
  }
  gcry_ctx_t context() const { return context_; }
  gcry_mpi_point_t base() const { return base_; }
  gcry_mpi_t order() const { return order_; }
  gcry_mpi_t prime() const { return prime_; }

 private:
  gcry_ctx_t context_ = nullptr;
  gcry_mpi_point_t base_ = nullptr;
  gcry_mpi_t order_ = nullptr;
  gcry_mpi_t prime_ = nullptr;
};

using Bytes32 = std::array<std::byte, 32>;
using Bytes64 = std::array<std::byte, 64>;

// Ed25519 integers are little-endian; libgcrypt reads and writes big-endian.
Mpi from_little_endian(const std::byte* bytes, std::size_t size) {
  // Room for the longest input, a SHA-512 digest; `size` must not exceed 64. The bytes 01 02 are
  // reversed to 02 01 and read as 513.
  std::byte big[64];
  std::reverse_copy(bytes, bytes + size, big);
  Mpi value;
  if (gcry_mpi_scan(value.out(), GCRYMPI_FMT_USG, big, size, nullptr) != 0) std::abort();
  return value;
}

// The value must fit in 32 bytes, or printing fails and the process aborts. Callers pass a
// coordinate or a number reduced modulo the group order, which both fit.
Bytes32 to_little_endian(gcry_mpi_t value) {
  unsigned char big[32];
  std::size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, big, sizeof big, &written, value) != 0) std::abort();
  Bytes32 out{};
  // libgcrypt prints no leading zero bytes, so `written` may be below 32 and the zeroed rest of
  // `out` supplies the high bytes. 258 prints as 01 02 and becomes 02 01 followed by 30 zeros.
  for (std::size_t i = 0; i < written; ++i) out[i] = static_cast<std::byte>(big[written - 1 - i]);
  return out;
}

Bytes32 encode(const Curve& curve, gcry_mpi_point_t point) {
  Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), point, curve.context()) != 0) std::abort();
  Bytes32 out = to_little_endian(y.get());
  // y is below 2^255, which leaves the top bit of the last byte free for the parity of x. That bit
  // is what lets a decoder choose between the two possible x values.
  if (gcry_mpi_test_bit(x.get(), 0)) out[31] |= std::byte{0x80};
  return out;
}

Result<Point> decode(const Curve& curve, const Bytes32& bytes) {
  // The bytes go in as an opaque string of 256 bits in their wire order, as the decoder does its
  // own reading of byte order and sign bit.
  Mpi value(gcry_mpi_set_opaque_copy(nullptr, bytes.data(), 256));
  Point point;
  if (auto e = gcry_mpi_ec_decode_point(point.get(), value.get(), curve.context())) {
    return fail(gcry_strerror(e));
  }
  // Decoding recovers x without checking that a square root existed.
  if (!gcry_mpi_ec_curve_point(point.get(), curve.context())) return fail("Broken public key");
  return point;
}

// SHA-512 of the concatenated parts, read as a little-endian integer modulo the group order.
Mpi hash_scalar(const Curve& curve, std::initializer_list<std::string_view> parts) {
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA512, 0) != 0) std::abort();
  for (std::string_view part : parts) gcry_md_write(md, part.data(), part.size());
  const auto* digest = reinterpret_cast<const std::byte*>(gcry_md_read(md, GCRY_MD_SHA512));
  // The digest lies inside the hash handle, so it must be read before the handle is closed.
  Mpi value = from_little_endian(digest, 64);
  gcry_md_close(md);
  gcry_mpi_mod(value.get(), value.get(), curve.order());
  return value;
}

std::string_view view(const std::byte* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// The secret scalar and the nonce prefix of a seed (RFC 8032 section 5.1.5).
struct Expanded {
  Bytes32 scalar;
  Bytes32 prefix;
};

// Hashes the seed to 64 bytes: the first half becomes the scalar, the second the prefix. Clearing
// the low three bits makes the scalar a multiple of 8, and the last byte is forced into 0x40 to
// 0x7F, so bit 254 is always the highest one set. A last byte of 0xFF becomes 0x7F, and 0x00
// becomes 0x40.
Expanded expand(const Ed25519Seed& seed) {
  Bytes64 digest;
  gcry_md_hash_buffer(GCRY_MD_SHA512, digest.data(), seed.data(), seed.size());
  Expanded out;
  std::copy(digest.begin(), digest.begin() + 32, out.scalar.begin());
  std::copy(digest.begin() + 32, digest.end(), out.prefix.begin());
  out.scalar[0] &= std::byte{248};
  out.scalar[31] &= std::byte{127};
  out.scalar[31] |= std::byte{64};
  return out;
}

Bytes32 multiply_base(const Curve& curve, gcry_mpi_t scalar) {
  Point product;
  gcry_mpi_ec_mul(product.get(), scalar, curve.base(), curve.context());
  return encode(curve, product.get());
}

// libgcrypt 1.10 aborts the process (a failed internal size check) on points whose y
// coordinate fits in fewer machine words than the field; an honest key has such a value with
// probability 2^-64, and those points are the weak ones anyway.
bool fits_libgcrypt(std::span<const std::byte> bytes) {
  // Bytes 24 to 31 are the highest 64 bits of y, with the sign bit of x masked out of the last.
  // The encoding of y = 1, a 1 followed by 31 zeros, leaves `top` at zero and is refused. The
  // caller must have checked that there are 32 bytes.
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
  // Has to stand between the length check, which makes its reads valid, and decode(), which hands
  // the point to libgcrypt.
  if (!fits_libgcrypt(bytes)) {
    return fail(Error("Invalid Ed25519 public key").with_cause("Weak point encoding"));
  }
  Ed25519PublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  // The decoded point serves only as a check. The key keeps its bytes, and finish() decodes them
  // again with a context of its own.
  Curve curve;
  auto point = decode(curve, key.bytes_);
  if (!point) return fail(Error("Invalid Ed25519 public key").with_cause(point.error().message()));
  return key;
}

// Only the length is checked here; whether S is in range is decided in finish().
Result<Ed25519Signature> ed25519_signature_from_bytes(std::span<const std::byte> bytes) {
  if (bytes.size() != 64) {
    return fail("Invalid Ed25519 signature length " + std::to_string(bytes.size()));
  }
  Ed25519Signature signature;
  std::copy(bytes.begin(), bytes.end(), signature.begin());
  return signature;
}

Ed25519Verification::Ed25519Verification(const Ed25519PublicKey& key,
                                         const Ed25519Signature& signature)
    : key_(key), signature_(signature) {
  ensure_gcrypt_ready();
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA512, 0) != 0) std::abort();
  // The order is fixed by the scheme: R, the first half of the signature, then the public key,
  // then the message through update(). ed25519_sign hashes the same sequence for its k.
  gcry_md_write(md, signature_.data(), 32);
  gcry_md_write(md, key_.bytes().data(), 32);
  hash_ = md;
}

Ed25519Verification::~Ed25519Verification() { gcry_md_close(static_cast<gcry_md_hd_t>(hash_)); }

// How the message is cut makes no difference: "ab" then "c" hashes like "abc". Every part must be
// added before finish(), because reading the digest closes the hash to further input.
void Ed25519Verification::update(std::string_view part) {
  gcry_md_write(static_cast<gcry_md_hd_t>(hash_), part.data(), part.size());
}

bool Ed25519Verification::finish() {
  Curve curve;
  auto a = decode(curve, key_.bytes());
  if (!a) return false;
  // S must be below the group order, or one signature would have several encodings.
  Mpi s = from_little_endian(signature_.data() + 32, 32);
  // Signatures made by ed25519_sign pass, as their S is reduced modulo this order.
  if (gcry_mpi_cmp(s.get(), curve.order()) >= 0) return false;
  const auto* digest = reinterpret_cast<const std::byte*>(
      gcry_md_read(static_cast<gcry_md_hd_t>(hash_), GCRY_MD_SHA512));
  Mpi k = from_little_endian(digest, 64);
  gcry_mpi_mod(k.get(), k.get(), curve.order());

  // R must equal [S]B - [k]A.
  Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), a->get(), curve.context()) != 0) return false;
  // The negative of a point (x, y) on this curve is (-x, y), so only x changes, to p - x modulo p.
  // Adding [k](-A) then stands in for a subtraction.
  gcry_mpi_subm(x.get(), curve.prime(), x.get(), curve.prime());
  Mpi one(gcry_mpi_set_ui(nullptr, 1));
  Point minus_a;
  gcry_mpi_point_set(minus_a.get(), x.get(), y.get(), one.get());

  Point sb, ka, r;
  gcry_mpi_ec_mul(sb.get(), s.get(), curve.base(), curve.context());
  gcry_mpi_ec_mul(ka.get(), k.get(), minus_a.get(), curve.context());
  gcry_mpi_ec_add(r.get(), sb.get(), ka.get(), curve.context());
  // R is never decoded. The computed point is encoded and compared byte for byte, so an R written
  // in any other form than encode() gives is refused.
  Bytes32 expected = encode(curve, r.get());
  return std::memcmp(expected.data(), signature_.data(), 32) == 0;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    const Ed25519Signature& signature) {
  Ed25519Verification verification(key, signature);
  verification.update(message);
  return verification.finish();
}

Result<Ed25519PublicKey> ed25519_public_key_from_seed(const Ed25519Seed& seed) {
  ensure_gcrypt_ready();
  Curve curve;
  Expanded expanded = expand(seed);
  Mpi scalar = from_little_endian(expanded.scalar.data(), 32);
  // Passing through from_bytes applies the same checks as for a key received from outside, so this
  // can fail too.
  return Ed25519PublicKey::from_bytes(multiply_base(curve, scalar.get()));
}

// Nothing random enters: the nonce comes from the prefix and the message, so the same seed and
// message give the same signature. The public key is worked out from the seed, so it cannot
// disagree with the scalar.
Result<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed, std::string_view message) {
  ensure_gcrypt_ready();
  Curve curve;
  Expanded expanded = expand(seed);
  Mpi scalar = from_little_endian(expanded.scalar.data(), 32);
  Bytes32 public_key = multiply_base(curve, scalar.get());

  Mpi nonce = hash_scalar(curve, {view(expanded.prefix.data(), 32), message});
  Bytes32 r = multiply_base(curve, nonce.get());
  Mpi k = hash_scalar(curve, {view(r.data(), 32), view(public_key.data(), 32), message});
  Mpi s(gcry_mpi_new(0));
  // s = k * scalar + nonce modulo the group order. In verification [s]B - [k]A then leaves
  // [nonce]B, which is R.
  gcry_mpi_mulm(s.get(), k.get(), scalar.get(), curve.order());
  gcry_mpi_addm(s.get(), s.get(), nonce.get(), curve.order());

  Ed25519Signature signature;
  std::copy(r.begin(), r.end(), signature.begin());
  Bytes32 s_bytes = to_little_endian(s.get());
  std::copy(s_bytes.begin(), s_bytes.end(), signature.begin() + 32);
  std::fill(expanded.scalar.begin(), expanded.scalar.end(), std::byte{0});
  std::fill(expanded.prefix.begin(), expanded.prefix.end(), std::byte{0});
  return signature;
}

// Any byte pattern will do as a seed, since expand() hashes it and sets the required bits
// afterwards.
Ed25519Seed ed25519_generate_seed() {
  Ed25519Seed seed{};
  platform::random_bytes(seed);
  return seed;
}

}  // namespace vendrel
