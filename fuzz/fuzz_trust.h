// The fixed key pair the release targets sign and verify with. Its seed is public on purpose:
// it signs nothing but fuzz inputs.
#pragma once

#include <string>

#include "release/ed25519.h"
#include "release/verify.h"

namespace vendrel::fuzz {

const Ed25519Seed& fuzz_seed();
const ReleaseTrust& fuzz_trust();  // the Linux edition's names, on both editions
// An envelope around `document` signed with fuzz_seed().
std::string signed_envelope(std::string_view document);
// The entry item the package rules require: "Vendrel", executable, of one byte in one chunk.
Item entry_item();

}  // namespace vendrel::fuzz
