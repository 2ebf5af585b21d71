// Putting a service folder onto the hosts players fetch from, through rclone: a plain web
// host's folder (SFTP, WebDAV, FTP, a local folder under nginx) or an object store behind a CDN,
// one or several mirrors in one run.
//
// The order on each remote keeps every launcher able to update at every instant, whatever cuts
// the deploy off (a kill, a full disk, a remote that refuses):
//   1. the remote's live release is read: one newer than the local one, or another release of
//      the same sequence, refuses the deploy, as a local release with such a sequence is refused;
//   2. every chunk the current and the previous document name, those already there (same size
//      and, where the remote offers one, same hash) skipped;
//   3. updates/stable/previous.json, then the release pages (releases/);
//   4. updates/stable/manifest.json, last, then read back and compared byte for byte;
//   5. only then, with PruneRemote::prune, the remote's chunks that neither document names.
// Each whole file becomes visible whole: uploaded under .vendrel-deploy/ on the remote (the
// release's files in one run) and renamed over its target there in one request, so the old
// file is there until the new one is (over WebDAV a MOVE with "Overwrite: T"); or, on an
// object store, put in one upload. Running a deploy that was cut off again finishes it. The
// status record goes on its own, to the status host (https://play.HOST/status), as "status" at
// the remote folder's root. Nothing else of the service folder leaves it: not its lock file,
// not the status record with the release.
//
// Object stores get each file's cache rule as its metadata (Cache-Control): chunks never
// change, so they are cached for a year as immutable; the manifest, previous.json and the status
// must reach players at once (no-cache), the release pages within a minute.
//
// Blocks until done; holds the service folder's publish lock while it reads and uploads a
// release, so no publish changes the folder under it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "publisher/rclone.h"

namespace vendrel {

enum class DeployPart : unsigned char {
  release,  // chunks, previous.json, the release pages, the manifest
  status,   // status.json, as "status" on the status host
};

enum class DeployRun : unsigned char {
  upload,
  dry_run,  // says what would be done, in order, and changes nothing
};

enum class PruneRemote : unsigned char {
  keep,
  prune,  // after the manifest is live: removes the remote chunks neither document names
};

inline constexpr std::string_view chunk_cache_control = "public, max-age=31536000, immutable";
inline constexpr std::string_view manifest_cache_control = "no-cache";
inline constexpr std::string_view pages_cache_control = "public, max-age=60";
// The remote folder a deploy stages its uploads in before renaming them into place.
inline constexpr std::string_view staging_folder = ".vendrel-deploy";

struct DeployInput {
  std::filesystem::path service;
  std::vector<RemoteFolder> remotes;
  DeployPart part = DeployPart::release;
  DeployRun run = DeployRun::upload;
  PruneRemote prune = PruneRemote::keep;
};

// One line for the publisher: a step planned or done.
using DeployReport = std::function<void(const std::string& line)>;

// Deploys to every remote in turn, the manifest last on each. A remote that fails does not stop
// the others; the failure names each remote that did not get the release.
[[nodiscard]] Status deploy_service(const DeployInput& input, const DeployReport& report);

}  // namespace vendrel
