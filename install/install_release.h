// Install, update and repair: one operation that turns a verified release into the active
// build. Files the old build already holds are given second names; every other file is written
// as its chunks arrive (from the cache where it has them, otherwise straight from the service,
// several files at once) and flushed to disk in the background while the rest still downloads.
// The new build is checked, installed.json switches to it, the cache lets go of what the build
// now holds, and builds no longer needed are removed.
//
// Runs on a job thread; takes the store lock for its whole duration (a second launcher gets
// "Vendrel is already running"). Progress goes through phases 0-3 of JobProgress: checking the
// cache, downloading (the compressed bytes fetched, while the files are written), assembling
// (the second names, and the written files as they reach the disk), verifying (reading what
// this install did not write and hash itself). Stop and pause are honoured at every chunk and
// file.
//
// Durability: every written file is flushed to disk, the new build folder and its subfolders
// are synced, and only then is installed.json replaced. A crash or power cut at any moment
// leaves either the old or the new build active and loadable. On failure before the switch the
// new build folder is removed with its contents, installed.json and the old builds are
// unchanged, and what was fetched stays for the next run: chunks fetched into the cache, and
// every file written whole and hashed right, kept in the cache under its content digest, which
// the next install hashes again before it takes it.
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
// release.json files the store reads back. Returns the new active build's folder (the build as
// the engine sees it is load_installed's; the document is not read a second time here).
[[nodiscard]] Result<std::filesystem::path> install_release(
    const std::filesystem::path& store, const VerifiedRelease& release, const ServiceClient& client,
    JobProgress& progress, const ReleaseTrust& trust,
    OldActive old_active = OldActive::becomes_previous);

}  // namespace vendrel
