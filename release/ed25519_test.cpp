/*
 * Checks the Ed25519 routines from outside, through their results only. Fixed seeds are derived,
 * signed with and compared byte for byte with known answers, which works because Ed25519 signing
 * is deterministic. A freshly generated key then serves the refusals, where only the verdict
 * matters. The last tests feed raw bytes to the two parsers and look at the errors they return.
 */
#include "release/ed25519.h"

#include <gtest/gtest.h>

#include <cstring>

#include "release/hex.h"

namespace vendrel {
namespace {

// The span borrows the string's storage, so the string must outlive the call that reads it. A
// temporary argument lasts until the end of the full expression, which covers its uses here.
std::span<const std::byte> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Expects 64 hex digits: the copy takes 32 decoded bytes without looking at the decoded length,
// and value() relies on the text being valid hex.
Ed25519Seed seed_from_hex(std::string_view hex) {
  std::string raw = hex_decode(hex).value();
  Ed25519Seed seed{};
  std::memcpy(seed.data(), raw.data(), seed.size());
  return seed;
}

// RFC 8032, section 7.1, tests 1 to 3.
struct Vector {
  std::string_view seed, public_key, message, signature;
} const rfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, derives_signs_and_verifies_as_rfc8032) {
  for (const auto& v : rfc8032) {
    SCOPED_TRACE(v.public_key);
    Ed25519Seed seed = seed_from_hex(v.seed);
    auto public_key = ed25519_public_key_from_seed(seed);
    // Has to stop the test on failure, since the lines below dereference the result.
    ASSERT_TRUE(public_key) << public_key.error().text();
    EXPECT_EQ(hex_encode(public_key->bytes()), v.public_key);
    std::string message = hex_decode(v.message).value();
    auto signature = ed25519_sign(seed, message);
    ASSERT_TRUE(signature) << signature.error().text();
    EXPECT_EQ(hex_encode(*signature), v.signature);
    EXPECT_TRUE(ed25519_verify(*public_key, message, *signature));
  }
}

// Past the 65,535 bytes that libgcrypt's own EdDSA calls can carry; the signature was made
// with OpenSSL over bytes i % 251 for i below 100,000.
TEST(Ed25519, signs_and_verifies_messages_longer_than_64_kib) {
  Ed25519Seed seed = seed_from_hex(rfc8032[0].seed);
  std::string message(100000, '\0');
  // The pattern repeats every 251 bytes, out of step with SHA-512's 128-byte blocks, so
  // neighbouring blocks differ and a skipped or repeated block would change the signature.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i % 251);
  auto signature = ed25519_sign(seed, message);
  ASSERT_TRUE(signature);
  EXPECT_EQ(hex_encode(*signature),
            "11fd5ec2ad08a4b3853d1ee677be2636316135d10327e492f6cb2d52e6e0b2de"
            "5313b926b099c39557771526737fb178d2a3b9d7947475785ba30d38fcc24608");
  auto key = ed25519_public_key_from_seed(seed).value();
  EXPECT_TRUE(ed25519_verify(key, message, *signature));
  // Flips the lowest bit of the last byte, 99999 % 251 = 101, to 100. The refusal shows that the
  // tail beyond 65,535 bytes is part of what is verified.
  message[99999] ^= 1;
  EXPECT_FALSE(ed25519_verify(key, message, *signature));
}

TEST(Ed25519, refuses_a_changed_message_a_changed_signature_and_another_key) {
  Ed25519Seed seed = ed25519_generate_seed();
  auto key = ed25519_public_key_from_seed(seed).value();
  auto other = ed25519_public_key_from_seed(ed25519_generate_seed()).value();
  std::string message = "release document";
  auto signature = ed25519_sign(seed, message).value();
  EXPECT_TRUE(ed25519_verify(key, message, signature));
  // The two texts differ in one bit, the 0x20 between 't' and 'T'.
  EXPECT_FALSE(ed25519_verify(key, "release documenT", signature));
  EXPECT_FALSE(ed25519_verify(other, message, signature));
  auto changed = signature;
  // Byte 40 lies in the second half of the signature, which holds S; the first 32 bytes hold R.
  changed[40] ^= std::byte{1};
  EXPECT_FALSE(ed25519_verify(key, message, changed));
  // S at or past the group order, and degenerate values, never verify.
  for (std::string_view s_hex :
       {"edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010",
        "0000000000000000000000000000000000000000000000000000000000000000",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
    SCOPED_TRACE(s_hex);
    std::string s_bytes = hex_decode(s_hex).value();
    auto forged = signature;
    // Replaces S alone and keeps the genuine R, so the refusal must come from the S value.
    std::memcpy(forged.data() + 32, s_bytes.data(), 32);
    EXPECT_FALSE(ed25519_verify(key, message, forged));
    Ed25519Signature zero_r = forged;
    std::fill(zero_r.begin(), zero_r.begin() + 32, std::byte{0});
    EXPECT_FALSE(ed25519_verify(key, message, zero_r));
  }
}

TEST(Ed25519, refuses_keys_that_are_no_usable_point) {
  // y = 2 has no x on the curve; the small y would crash libgcrypt 1.10 if handed over.
  std::string not_on_curve =
      hex_decode("0001020304050607080910111213141516171819202122232425262728293031").value();
  std::string tiny(32, '\0');
  // The encoding is little-endian, so a 2 in the first byte makes y equal 2.
  tiny[0] = 2;
  for (const std::string& bytes : {not_on_curve, tiny, std::string(31, 'a')}) {
    SCOPED_TRACE(hex_encode(bytes));
    auto key = Ed25519PublicKey::from_bytes(bytes_of(bytes));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), "Invalid Ed25519 public key");
    // The 31-byte input must carry a cause too, not just the two that have the right length.
    EXPECT_FALSE(key.error().causes().empty());
  }
}

TEST(Ed25519, signature_must_be_64_bytes) {
  // Length is the sole criterion at this stage: 64 letters parse although nobody signed anything
  // with them. Whether they verify is a separate question.
  EXPECT_TRUE(ed25519_signature_from_bytes(bytes_of(std::string(64, 'x'))));
  auto short_one = ed25519_signature_from_bytes(bytes_of(std::string(63, 'x')));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().text(), "Invalid Ed25519 signature length 63");
}

}  // namespace
}  // namespace vendrel
