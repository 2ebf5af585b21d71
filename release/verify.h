// The one verification routine every envelope passes before anything uses it: fetched from
// the service, or read back from latest.json or a build's release.json. Every routine here may
// be called from any thread at once; nothing is shared between calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "release/records.h"

namespace vendrel {

inline constexpr std::size_t max_envelope_bytes = 8388608;  // 8 MiB

// Whom to trust and what to expect. built_in() is this build's: the compiled-in signing key
// and the edition's platform and entry names. Tests and the publishing tool pass others.
struct ReleaseTrust {
  std::string signing_key_hex;  // 64 hex characters; surrounding white space is trimmed
  std::string platform;         // "windows-x64" or "linux-x64"
  std::string game_entry;       // "Vendrel.exe" / "Vendrel"
  std::string launcher_entry;   // "VendrelLauncher.exe" / "VendrelLauncher"

  static ReleaseTrust built_in();
  // Same key, another platform's names (the publishing tool checks each platform it writes).
  static ReleaseTrust for_platform(std::string signing_key_hex, std::string_view platform);
};

// Verifies envelope bytes in the order and with the messages of the release rules: the
// signing key, the 8 MiB cap ("Metadata too large"), the envelope, Base64, the signature
// ("Release signature invalid"), the document, its format ("Unknown release format"), this
// platform ("No game for this OS"), the game package, the launcher package, the launcher's
// files ("Unknown launcher file"). Nothing in the document is read before its signature holds.
// Takes the bytes by value: they become VerifiedRelease::raw unchanged.
[[nodiscard]] Result<VerifiedRelease> verify_release(std::string envelope_bytes,
                                                     const ReleaseTrust& trust);

// The package rules alone, in their order, the first failure ending the check: the version
// (the parser's message), the entry name and 1 to 50,000 files ("Invalid package"); per item
// the path ("Unsafe or duplicate path", see package_path.h), hash and size up to 64 GiB ("Bad
// file descriptor"), the running total ("Package overflow"), each chunk ("Bad chunk") and the
// chunk sizes' sum ("Chunk sizes disagree"); then a total up to 128 GiB and an executable,
// non-empty entry item ("Missing executable"). The publishing tool refuses what the launcher
// would.
[[nodiscard]] Status validate_package(const Package& package, std::string_view expected_entry);

// The launcher package may hold only these files (exact, case-sensitive): "NOTICE.txt" and
// the launcher entry.
[[nodiscard]] Status validate_launcher_files(const Package& launcher,
                                             std::string_view launcher_entry);

}  // namespace vendrel
