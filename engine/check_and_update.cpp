// The Check, Update, Install and Verify jobs: fetch and record the release, then install,
// update or repair as the kind asks.
#include <mutex>
#include <optional>

#include "engine/job.h"
#include "install/download_estimate.h"
#include "install/fingerprint.h"
#include "install/install_release.h"
#include "install/installed_build.h"
#include "install/item_path.h"
#include "install/seen_record.h"
#include "install/slots.h"
#include "install/verify_build.h"
#include "platform/folder_lock.h"
#include "platform/log.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "release/freshness.h"
#include "selfupdate/selfupdate.h"

namespace vendrel {

namespace {

// The release as the window shows it, with the download it offers counted as what an install
// would still fetch: less what the installed builds and an interrupted install already hold.
ReleaseSummary summary_for_store(const JobContext& job, const VerifiedRelease& release,
                                 const std::optional<InstalledBuild>& installed) {
  ReleaseSummary summary = summarize_release(release, installed ? &installed->game() : nullptr);
  const std::uint64_t still_to_fetch =
      estimate_download(job.store_folder, release.artifacts.game, job.services.trust);
  // An update is offered by its own figure; a first install (or one cut off) by the release's.
  if (installed)
    summary.update_download_size = still_to_fetch;
  else
    summary.download_size = still_to_fetch;
  return summary;
}

// Installs or updates once the player lets it: the last chance to honour a stop or a pause
// before the store starts working, waited out on the job's clock.
Status install_when_resumed(const JobContext& job, const VerifiedRelease& release,
                            OldActive old_active = OldActive::becomes_previous) {
  VENDREL_TRY(job.progress->wait_while_paused());
  VENDREL_TRY(install_release(job.store_folder, release, *job.services.client, *job.progress,
                              job.services.trust, old_active));
  return {};
}

// The player's check reads every byte, and notes what it saw so the next Play need not.
// Passes of the check that look for a further damaged file after the first; beyond them the
// files not yet found good count as damaged, as the repair replaces them all the same.
constexpr int most_damage_passes = 256;

// How many files of the installed build fail their check: 0 when it is whole. Missing files and
// files of the wrong size are found by their sizes alone; each further pass of the check goes on
// past the damaged file the last one stopped at, skipping every file already found good, so
// each file is read about once. What the check saw is recorded for the next Play.
Result<std::uint64_t> damaged_files(const JobContext& job, const InstalledBuild& installed) {
  const Package& package = installed.game();
  VerifyLog log;
  log.good.resize(package.files.size(), 0);
  std::uint64_t damaged = 0;
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    auto path = join_item_path(installed.folder, package.files[i].path);
    auto attributes = path ? platform::read_own_attributes(*path)
                           : Result<platform::PathAttributes>(std::unexpected(path.error()));
    if (!attributes || attributes->kind != platform::PathKind::file ||
        attributes->size != package.files[i].size) {
      // Passed over from now on: it is replaced whatever it holds.
      log.good[i] = 1;
      ++damaged;
    }
  }
  std::vector<char> found_damaged(log.good);
  for (int pass = 0;; ++pass) {
    Status verified =
        verify_build(installed.folder, package, *job.progress, log, Rehash::every_file);
    if (verified) break;
    if (verified.error().is(ErrorKind::stopped)) return fail(std::move(verified).error());
    std::optional<std::size_t> failed;
    for (std::size_t i = 0; i < package.files.size() && !failed; ++i)
      if (!log.good[i] && verified.error().message() == "Damaged file: " + package.files[i].path)
        failed = i;
    if (!failed || pass + 1 == most_damage_passes) {
      for (std::size_t i = 0; i < package.files.size(); ++i) damaged += log.good[i] ? 0 : 1;
      if (!failed && damaged == 0) damaged = 1;  // the build folder itself failed
      break;
    }
    log.good[*failed] = 1;
    found_damaged[*failed] = 1;
    ++damaged;
  }
  // Only what hashed right is vouched for.
  for (std::size_t i = 0; i < package.files.size(); ++i)
    if (found_damaged[i]) log.seen[i].reset();
  const std::string slot = path_text(installed.folder.filename());
  if (is_build_slot_name(slot)) {
    // The store lock guards the record; a Play or install that holds it now writes its own.
    if (auto lock = lock_folder(job.store_folder))
      (void)save_seen_record(job.store_folder, slot, installed.game(), log.seen);
  }
  return damaged;
}

// A look the engine started by itself may run beside a job the player started meanwhile;
// each records its release under the freshness rule without the other's write in between.
std::mutex& latest_record_mutex() {
  static std::mutex mutex;
  return mutex;
}

Status record_fetched(const JobContext& job, const VerifiedRelease& fetched,
                      const std::optional<InstalledBuild>& installed) {
  std::lock_guard lock(latest_record_mutex());
  return record_latest(job.data_folder, fetched, installed ? &installed->release : nullptr,
                       job.services.trust);
}

LauncherUpdateRequest request_of(JobKind kind) {
  return kind == JobKind::update ? LauncherUpdateRequest::selected
                                 : LauncherUpdateRequest::automatic;
}

}  // namespace

Status run_check_and_update(const JobContext& job) {
  std::optional<InstalledBuild> installed;
  if (auto loaded = load_installed(job.store_folder, job.services.trust)) {
    installed = std::move(*loaded);
  }

  std::optional<VerifiedRelease> fetched;
  if (auto release =
          job.services.client->fetch_release(job.services.trust, &job.progress->stopped)) {
    fetched = std::move(*release);
  } else if (!(job.kind == JobKind::verify && installed)) {
    return fail(std::move(release).error());
  }

  if (fetched) {
    VENDREL_TRY(record_fetched(job, *fetched, installed));
    job.events->send(events::Release{summary_for_store(job, *fetched, installed)});
  }
  // Offline repair checks the installed build against its own release.
  const VerifiedRelease& release = fetched ? *fetched : installed->release;

  const Package& launcher = release.artifacts.launcher;
  const LauncherSelf& self = job.services.launcher;
  const LauncherUpdate launcher_update =
      fetched && is_newer_launcher(launcher, self.version)
          ? decide_launcher_update(job.data_folder, self, launcher, request_of(job.kind))
          : LauncherUpdate::decline;
  if (launcher_update == LauncherUpdate::package_manager &&
      first_to_tell(job.data_folder, launcher.version))
    job.events->send(events::LauncherFromPackageManager{launcher.version});
  if (launcher_update == LauncherUpdate::stage) {
    platform::log_line("Staging launcher " + launcher.version);
    job.send_activity(Activity::updating_launcher);
    VENDREL_TRY(stage_launcher(job.data_folder, *fetched, *job.services.client, *job.progress,
                               job.services.trust));
    job.events->send(events::LauncherStaged{});
    // The game follows under the new launcher, whose own check runs right after the swap.
    return {};
  }

  // A stopped or failed install keeps what it fetched: the offer shrinks by that much.
  const auto install = [&](OldActive old_active) -> Status {
    Status done = install_when_resumed(job, release, old_active);
    if (!done && fetched)
      job.events->send(events::Release{summary_for_store(job, *fetched, installed)});
    return done;
  };

  const std::string remote_fingerprint = package_fingerprint(release.artifacts.game);
  const bool same_package =
      installed && package_fingerprint(installed->game()) == remote_fingerprint;

  switch (job.kind) {
    case JobKind::check:
    case JobKind::update:
      if (!installed || same_package) return {};
      if (job.kind == JobKind::check && installed->rejected == remote_fingerprint) {
        return fail("The previous version was restored. Select Update to try again.",
                    ErrorKind::held_back);
      }
      job.send_activity(Activity::installing);
      return install(OldActive::becomes_previous);
    case JobKind::install:
      job.send_activity(Activity::installing);
      return install(OldActive::becomes_previous);
    case JobKind::verify:
      if (!installed) return fail("No installed game");
      if (same_package) {
        VENDREL_TRY_ASSIGN(damaged, damaged_files(job, *installed));
        if (damaged == 0) {
          job.events->send(events::Repaired{});
          return {};
        }
        // Repair is a fresh install of the same release: good cached chunks are reused, and
        // the damaged build gives way to the new one instead of becoming the fallback.
        Status repaired = install(OldActive::is_replaced);
        if (repaired) job.events->send(events::Repaired{{damaged, job.progress->fetched_bytes()}});
        return repaired;
      }
      return install(OldActive::becomes_previous);
    case JobKind::play:
    case JobKind::play_offline:
    case JobKind::uninstall:
    case JobKind::move:
      break;
  }
  return fail("Unknown job");
}

Result<ReleaseSummary> look_for_release(const JobContext& job) {
  std::optional<InstalledBuild> installed;
  if (auto loaded = load_installed(job.store_folder, job.services.trust)) {
    installed = std::move(*loaded);
  }
  VENDREL_TRY_ASSIGN(
      fetched, job.services.client->fetch_release(job.services.trust, &job.progress->stopped));
  VENDREL_TRY(record_fetched(job, fetched, installed));
  return summary_for_store(job, fetched, installed);
}

}  // namespace vendrel
