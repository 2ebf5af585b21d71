// The one verification routine every envelope passes before anything uses it: fetched from
// the service, or read back from latest.json or a build's release.json.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "release/records.h"
#include "shell/error.h"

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

// Verifies envelope bytes in the order and with the messages of the release rules. Takes the
// bytes by value: they become VerifiedRelease::raw unchanged.
[[nodiscard]] Result<VerifiedRelease> verify_release(std::string envelope_bytes,
                                                     const ReleaseTrust& trust);

// The package rules alone (version, entry, item paths, sizes, chunks, executable entry), in
// their order; the publishing tool refuses what the launcher would.
[[nodiscard]] Status validate_package(const Package& package, std::string_view expected_entry);

// The launcher package may hold only these files (exact, case-sensitive): "NOTICE.txt" and
// the launcher entry.
[[nodiscard]] Status validate_launcher_files(const Package& launcher,
                                             std::string_view launcher_entry);

}  // namespace vendrel
