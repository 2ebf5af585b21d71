// Staging a newer launcher in the data folder, and checking a staged one again before it runs.
// Called on job threads (stage_launcher, the hand-off's check) and by the apply step.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "release/service_client.h"
#include "release/verify.h"
#include "transfer/job_progress.h"

namespace vendrel {

// Downloads the release's launcher package through the chunk cache of the staging folder (up
// to four workers, the job's speed limit, pause, stop and progress, the free-space rule),
// assembles its files in the staging folder, checks each against its size and SHA-256, asks
// the checked program for its version (one that differs from the package's is refused, and
// that version is not staged again automatically), and only then stores the envelope beside
// them, unchanged. The staging folder and everything in
// it is the player's alone. A staging folder that already holds this package complete, and
// still verifies, is kept as it is and nothing is downloaded. On failure the files staged so
// far are removed (downloaded chunks stay for the next try) and no envelope is left.
[[nodiscard]] Status stage_launcher(const std::filesystem::path& data_folder,
                                    const VerifiedRelease& release, const ServiceClient& client,
                                    JobProgress& progress, const ReleaseTrust& trust);

// The staged release: its stored envelope verified again (signature, this platform, the
// launcher package's rules) and every staged file checked against the package's size and
// hash. Fails with "No launcher update is staged" when there is no envelope.
[[nodiscard]] Result<VerifiedRelease> check_staged(const std::filesystem::path& data_folder,
                                                   const ReleaseTrust& trust,
                                                   JobProgress& progress);

// Removes the staging folder with everything in it; false when something stayed (a program
// that still runs from it, on Windows).
bool remove_staging(const std::filesystem::path& data_folder);

}  // namespace vendrel
