#include "build_config.h"
#include "release/verify.h"

namespace vendrel {

ReleaseTrust ReleaseTrust::built_in() {
  return ReleaseTrust{std::string(build::signing_key_text), std::string(build::platform_name),
                      std::string(build::game_entry), std::string(build::launcher_entry)};
}

ReleaseTrust ReleaseTrust::for_platform(std::string signing_key_hex, std::string_view platform) {
  // Windows runs programs by their extension; elsewhere the executable bit decides.
  std::string suffix = platform.starts_with("windows-") ? ".exe" : "";
  return ReleaseTrust{std::move(signing_key_hex), std::string(platform), "Vendrel" + suffix,
                      "VendrelLauncher" + suffix};
}

}  // namespace vendrel
