#include "selfupdate/selfupdate.h"

#include "build_config.h"
#include "release/semver.h"

namespace vendrel {

bool is_newer_launcher(const Package& launcher) {
  auto offered = parse_semantic_version(launcher.version);
  auto running = parse_semantic_version(build::launcher_version);
  return offered && running && compare_precedence(*offered, *running) > 0;
}

LauncherUpdate decide_launcher_update(const Package&, LauncherUpdateRequest) {
  // TODO: stage newer launchers once the launcher package has an apply step that swaps the
  // executable; until then a newer launcher is announced by the release notes only.
  return LauncherUpdate::decline;
}

Status apply_release(const std::filesystem::path&) {
  // Nothing of this launcher's own is ever staged. Anything a later version staged in the data
  // folder stays where it is: that version knows its layout and applies it itself.
  return {};
}

Status startup_step(const std::filesystem::path&) {
  // No earlier swap of this launcher to finish or clean up; see apply_release.
  return {};
}

std::optional<std::string> launcher_updated_notice(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace vendrel
