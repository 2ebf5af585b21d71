#include "release/gcrypt_init.h"

#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vendrel {

void ensure_gcrypt_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) {
      std::fprintf(stderr, "libgcrypt %s or newer is required, found %s\n", GCRYPT_VERSION,
                   gcry_check_version(nullptr));
      std::abort();
    }
    // A small secure pool for signing seeds. Where the OS refuses to lock it in memory (no
    // privilege, Wine) libgcrypt would print a warning on every start; the pool still works,
    // only unlocked, which is no worse than the seed file on disk.
    gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
    gcry_control(GCRYCTL_INIT_SECMEM, 16384, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace vendrel
