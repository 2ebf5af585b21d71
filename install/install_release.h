// Install, update and repair: one operation that turns a verified release into the active
// build. Chunks the cache lacks are downloaded, a fresh build folder is assembled from the
// cache and verified, installed.json switches to it, and builds no longer needed are removed.
//
// Runs on a job thread; takes the store lock for its whole duration (a second launcher gets
// "Vendrel is already running"). Progress goes through phases 0-3 of JobProgress; stop and
// pause are honoured at every chunk and file.
//
// Durability: every assembled file is flushed to disk, the new build folder and its subfolders
// are synced, and only then is installed.json replaced. A crash or power cut at any moment
// leaves either the old or the new build active and loadable. On failure before the switch the
// new build folder is removed with its contents, installed.json and the old builds are
// unchanged, and downloaded chunks stay cached for the next run.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "install/installed_build.h"
#include "release/records.h"
#include "release/service_client.h"
#include "release/verify.h"
#include "transfer/job_progress.h"

namespace vendrel {

// What the install does with the build that is active when it starts.
enum class OldActive : unsigned char {
  // An update or a fresh install: the old active build becomes the fallback.
  becomes_previous,
  // A repair of the active build, which failed its check: the new build takes its place and
  // the fallback stays what it was, so a later rollback never lands on the damaged build.
  is_replaced,
};

// `release.raw` becomes the build's release.json unchanged; `release.artifacts.game` is the
// package installed. Fails with "A newer version is already installed" when the active build
// loads and has a higher sequence (an equal one installs again). `trust` verifies the
// release.json files the store reads back.
[[nodiscard]] Result<InstalledBuild> install_release(
    const std::filesystem::path& store, const VerifiedRelease& release, const ServiceClient& client,
    JobProgress& progress, const ReleaseTrust& trust,
    OldActive old_active = OldActive::becomes_previous);

}  // namespace vendrel
