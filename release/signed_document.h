// The signed document of an envelope: its Base64 decoded and its Ed25519 signature checked in
// one go. For a full-size document the decoding is shared by a few threads and the hash runs
// on another one behind it; hashing takes several times as long as the shared decoding, so
// the caller may read the bytes meanwhile, as long as nothing it finds counts before the
// signature holds.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "release/ed25519.h"

namespace vendrel {

struct SignedDocument {
  std::string bytes;  // the decoded document
  bool signature_holds = false;
};

// Fails with the Base64 decoder's message; the verdict on the signature is the caller's to
// report. Short texts are decoded and hashed on the calling thread. `meanwhile`, when given,
// runs once on the calling thread when the bytes are all decoded, while the hash may still be
// running: it reads the bytes, which it must not change, and what it makes of them must wait
// for the verdict. By then `signed_text` is read no more, and its storage may be reused. It
// does not run when the decoding fails.
//
// `copy`, when given, receives the bytes a second time, with `room` bytes of capacity to spare,
// written by the decoding itself: for a `meanwhile` that reads in place, which the
// bytes being hashed cannot be, without a copy after the decoding.
[[nodiscard]] Result<SignedDocument> decode_signed_document(
    std::string_view signed_text, const Ed25519PublicKey& key, const Ed25519Signature& signature,
    const std::function<void(std::string_view bytes)>& meanwhile = {}, std::string* copy = nullptr,
    std::size_t room = 0);

}  // namespace vendrel
