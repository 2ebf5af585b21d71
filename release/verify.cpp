#include "release/verify.h"

#include <optional>
#include <span>
#include <string_view>

#include "json/strict_reader.h"
#include "release/base64.h"
#include "release/ed25519.h"
#include "release/hex.h"
#include "release/records_json.h"
#include "release/signed_document.h"

namespace vendrel {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::span<const std::byte> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

Result<Ed25519PublicKey> signing_key(const ReleaseTrust& trust) {
  VENDREL_TRY_ASSIGN(bytes, hex_decode(trim(trust.signing_key_hex)));
  if (bytes.size() != 32) return fail("Signing key");
  return Ed25519PublicKey::from_bytes(as_bytes(bytes));
}

// Everything after the signature: the document read from a copy of its bytes in `text` (which
// are overwritten there as they are read), and the rules on what it holds for this platform.
// The raw bytes are the caller's to add.
Result<VerifiedRelease> read_release(std::string& text, const ReleaseTrust& trust) {
  VENDREL_TRY_ASSIGN(document, read_document_in_place(text));
  if (document.schema != 1 || document.sequence == 0 || document.protocol == 0) {
    return fail("Unknown release format");
  }
  auto platform = document.platforms.find(trust.platform);
  if (platform == document.platforms.end()) return fail("No game for this OS");
  Artifacts& artifacts = platform->second;
  VENDREL_TRY(validate_package(artifacts.game, trust.game_entry));
  VENDREL_TRY(validate_package(artifacts.launcher, trust.launcher_entry));
  VENDREL_TRY(validate_launcher_files(artifacts.launcher, trust.launcher_entry));

  VerifiedRelease release;
  release.notes = std::move(document.notes);
  release.artifacts = std::move(artifacts);
  release.sequence = document.sequence;
  release.protocol = document.protocol;
  return release;
}

}  // namespace

Result<VerifiedRelease> verify_release(std::string envelope_bytes, const ReleaseTrust& trust) {
  VENDREL_TRY_ASSIGN(key, signing_key(trust));
  if (envelope_bytes.size() > max_envelope_bytes) return fail("Metadata too large");

  // The raw bytes are kept as they came, and the reading leaves them so.
  std::string envelope_copy;
  VENDREL_TRY_ASSIGN(envelope, read_envelope_keeping_text(envelope_bytes, envelope_copy));
  // The signature is decoded first, as the hash of the document begins with part of it; its
  // failures are still reported after those of the document's Base64.
  auto signature_bytes = base64_decode(envelope.signature);
  Result<Ed25519Signature> signature =
      signature_bytes ? ed25519_signature_from_bytes(as_bytes(*signature_bytes))
                      : std::unexpected(signature_bytes.error());
  if (!signature) {
    VENDREL_TRY(base64_decode(envelope.signed_document));
    return std::unexpected(std::move(signature).error());
  }
  // The document is read while the hash of its signature finishes, from a copy, as the hash
  // still needs the bytes as they are; the decoding writes the copy as it goes.
  // What the reading finds, a failure as much as a release, counts only once the signature
  // holds: a document whose signature fails is refused for that alone, whatever it holds.
  std::string document_text;
  std::optional<Result<VerifiedRelease>> read;
  auto read_meanwhile = [&](std::string_view) { read = read_release(document_text, trust); };
  VENDREL_TRY_ASSIGN(
      checked, decode_signed_document(envelope.signed_document, key, *signature, read_meanwhile,
                                      &document_text, json::scan_room));
  if (!checked.signature_holds) return fail("Release signature invalid");
  if (!read) {
    document_text.reserve(checked.bytes.size() + json::scan_room);
    document_text.assign(checked.bytes);
    read_meanwhile(checked.bytes);
  }
  VENDREL_TRY_ASSIGN(release, std::move(*read));
  release.raw = std::move(envelope_bytes);
  return release;
}

}  // namespace vendrel
