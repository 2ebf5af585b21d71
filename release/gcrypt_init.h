// libgcrypt must be initialised once, before its first use, by whichever thread gets there
// first. Every routine of this folder that calls libgcrypt calls this first.
#pragma once

namespace vendrel {

// Idempotent and thread-safe. Aborts when the libgcrypt found at run time is older than the
// one the build was compiled against (a broken installation, not an input error).
void ensure_gcrypt_ready();

}  // namespace vendrel
