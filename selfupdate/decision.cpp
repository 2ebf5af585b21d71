/*
 * Decides whether a job may stage the release's launcher, and keeps the small version lists that
 * decision and the player's notice rest on. decide_launcher_update asks its questions in a fixed
 * order, and the first that rules staging out gives the answer. It does not compare versions:
 * is_newer_launcher is a separate question for the caller. The apply step adds to the rolled-back
 * list when a swap fails, and a later automatic request reads it here. A list that cannot be read
 * counts as empty.
 */
#include "selfupdate/decision.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/folder_entries.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "platform/write_atomic.h"
#include "release/semver.h"
#include "selfupdate/layout.h"
#include "selfupdate/records.h"

namespace vendrel {

// Numbers compare as numbers, so 1.10.0 is newer than 1.9.0, while an equal version is not newer.
bool is_newer_launcher(const Package& launcher, std::string_view running_version) {
  auto offered = parse_semantic_version(launcher.version);
  auto running = parse_semantic_version(running_version);
  return offered && running && compare_precedence(*offered, *running) > 0;
}

bool folder_is_writable(const std::filesystem::path& folder) {
  // The random part keeps two launchers that probe the same folder from meeting on one name.
  const std::filesystem::path probe =
      folder / (".vendrel-probe-" + platform::random_alphanumeric(12));
  auto created = platform::File::create_unless_exists(probe, platform::OpenMode::create_temporary);
  // The first test catches an error, the second a name that is already taken.
  if (!created || !*created) return false;
  (void)(*created)->close();
  auto removed = platform::remove_entry(probe);
  // A folder that lets files be created but not removed does not count as writable.
  return removed && *removed == platform::Removed::yes;
}

std::vector<std::string> rolled_back_versions(const std::filesystem::path& data_folder) {
  auto text = read_record(SelfUpdatePaths{data_folder}.rolled_back());
  if (!text) return {};
  auto versions = parse_versions(*text);
  return versions ? std::move(*versions) : std::vector<std::string>{};
}

Status record_rolled_back(const std::filesystem::path& data_folder, const std::string& version) {
  std::vector<std::string> versions = rolled_back_versions(data_folder);
  // A version already listed is a success with nothing written, so repeated failures do not
  // lengthen the list.
  if (std::find(versions.begin(), versions.end(), version) != versions.end()) return {};
  versions.push_back(version);
  return write_atomic(SelfUpdatePaths{data_folder}.rolled_back(), format_versions(versions));
}

bool installed_by_package_manager(const LauncherSelf& self) {
  if (self.executable.empty()) return false;
  std::error_code code;
  // symlink_status does not follow links, so only a regular file counts as the marker, not a link
  // to one.
  const auto marker = std::filesystem::symlink_status(
      self.folder() / std::filesystem::path(std::string(package_marker_name)), code);
  return !code && marker.type() == std::filesystem::file_type::regular;
}

// With 1.2.0 on record, asking for 1.3.0 returns true and stores it; asking for 1.3.0 again
// returns false.
bool first_to_tell(const std::filesystem::path& data_folder, const std::string& version) {
  const std::filesystem::path record = SelfUpdatePaths{data_folder}.package_told();
  std::vector<std::string> versions;
  if (auto text = read_record(record)) {
    if (auto read = parse_versions(*text)) versions = std::move(*read);
  }
  if (std::find(versions.begin(), versions.end(), version) != versions.end()) return false;
  // Only the newest one told matters: the record stays one line.
  versions.assign(1, version);
  (void)write_atomic(record, format_versions(versions));
  // A failed write is ignored, so the player may then be told again.
  return true;
}

LauncherUpdate decide_launcher_update(const std::filesystem::path& data_folder,
                                      const LauncherSelf& self, const Package& launcher,
                                      LauncherUpdateRequest request) {
  // Comes before the folder test, which would pass for a user who may write to the package's
  // folder.
  if (installed_by_package_manager(self)) return LauncherUpdate::package_manager;
  // The empty path is tested first, and the probe, which touches the disk, runs last.
  if (self.executable.empty() || !path_utf8(self.executable) || !folder_is_writable(self.folder()))
    return LauncherUpdate::decline;
  // The apply step replaces only a file of the launcher's own name; a copy renamed by hand
  // keeps running as it is rather than hand over to a step that refuses it.
  auto entry = path_from_utf8(launcher.entry);
  if (!entry || entry->filename() != self.executable.filename()) return LauncherUpdate::decline;
  // A player who picks the update may try a rolled-back version again. The match is on the exact
  // text, so a rollback of 1.2.0 does not hold back 1.2.1.
  if (request == LauncherUpdateRequest::automatic) {
    const auto versions = rolled_back_versions(data_folder);
    if (std::find(versions.begin(), versions.end(), launcher.version) != versions.end())
      return LauncherUpdate::decline;
  }
  return LauncherUpdate::stage;
}

}  // namespace vendrel
