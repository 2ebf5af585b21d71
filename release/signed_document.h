// The signed document of an envelope: its Base64 decoded and its Ed25519 signature checked in
// one go, the hash running on a second thread behind the decoding. Decoding a full-size
// document takes about half as long as hashing it, so it then costs no time of its own.
// Nothing is read from the document here; that waits until the signature holds.
#pragma once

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
// report. Short texts are decoded and hashed on the calling thread.
[[nodiscard]] Result<SignedDocument> decode_signed_document(std::string_view signed_text,
                                                            const Ed25519PublicKey& key,
                                                            const Ed25519Signature& signature);

}  // namespace vendrel
