// The start-up step of every normal start, and the new launcher's report of a healthy start.
#include <algorithm>
#include <string>

#include "install/collect.h"
#include "platform/folder_entries.h"
#include "platform/installed_entry.h"
#include "platform/lock.h"
#include "platform/log.h"
#include "platform/path_attributes.h"
#include "platform/write_atomic.h"
#include "selfupdate/layout.h"
#include "selfupdate/records.h"
#include "selfupdate/selfupdate.h"

namespace vendrel {

namespace {

namespace fs = std::filesystem;

std::optional<LauncherNotice> take_notice(const SelfUpdatePaths& paths) {
  auto text = read_record(paths.notice());
  if (!text) return std::nullopt;
  (void)platform::remove_entry(paths.notice());
  auto notice = parse_notice(*text);
  if (!notice) return std::nullopt;
  return std::move(*notice);
}

}  // namespace

Result<std::optional<LauncherNotice>> startup_step(const fs::path& data_folder,
                                                   const LauncherSelf& self) {
  const SelfUpdatePaths paths{data_folder};
  std::optional<LauncherNotice> notice = take_notice(paths);

  const auto present = [](const fs::path& path) {
    auto attributes = platform::read_own_attributes(path);
    return attributes && attributes->kind != platform::PathKind::missing;
  };
  const bool journal_there = present(paths.journal());
  // Under the instance lock only an apply step writes in the data folder, and it holds the
  // apply lock from its first step (which makes the lock's file) to its last.
  // With no swap left to finish, the first-frame marker of the last one has served too.
  if (!journal_there && !present(paths.apply_lock())) {
    remove_unfinished_writes(data_folder);
    (void)platform::remove_entry(paths.started_marker());
    return notice;
  }

  // An apply step that still runs is watching this very start; the swap is its to finish.
  auto apply_lock = platform::lock_file(paths.apply_lock());
  if (!apply_lock) {
    if (apply_lock.error().is(ErrorKind::already_running)) return notice;
    return fail(std::move(apply_lock).error().context("Could not finish the launcher update"));
  }
  // What a write cut off by a kill or a power cut left (a notice, a journal, the settings).
  remove_unfinished_writes(data_folder);
  if (!journal_there) {
    (void)platform::remove_entry(paths.started_marker());
    // Nothing is left to finish: the lock's file need not stay (see FileLock).
    (void)apply_lock->release_and_remove();
    return notice;
  }

  auto text = read_record(paths.journal());
  if (!text) return fail(std::move(text).error().context("Could not finish the launcher update"));
  auto journal = parse_journal(*text);
  if (!journal)
    return fail(std::move(journal).error().context("Could not finish the launcher update"));
  // Only a swap of this launcher's own folder is finished or undone here; any other journal is
  // left as it stands, and nothing it names is touched.
  if (Status ours = check_journal(*journal, self.folder()); !ours)
    return fail(std::move(ours).error().context("Could not finish the launcher update"));

  // Only a launcher that drew its own first frame here keeps a swap: its file takes the
  // entry's name only after that, and the marker it wrote says so.
  const bool proven = started_marker_names(paths.started_marker(), journal->version);
  switch (journal->state) {
    case SwapState::swapping:
    case SwapState::swapped: {
      // An apply step that was putting the old files back marked the version first.
      const auto rolled_back = rolled_back_versions(data_folder);
      const bool undoing =
          std::find(rolled_back.begin(), rolled_back.end(), journal->version) != rolled_back.end();
      const bool complete = journal->state == SwapState::swapped || swap_complete(*journal);
      if (!undoing && complete && proven) {
        // Cut off after the proven launcher took the entry's name: the folder starts it, and on
        // Windows putting the old one back could not replace the file it runs from.
        if (Status kept = commit_swap(*journal, paths.journal()); !kept)
          return fail(std::move(kept).error().context("Could not finish the launcher update"));
        platform::log_line("Kept launcher " + journal->version + ", whose swap was cut off");
        break;
      }
      // Cut off with the files half swapped, or a new launcher that never drew a frame: the old
      // launcher is the one known to work. The version counts as rolled back, so an apply step
      // that dies every time cannot loop.
      if (Status undone = undo_swap(*journal, paths.journal()); !undone) {
        // Windows will not put the old file back over the one this launcher runs from; the
        // entry goes back first, so nothing else moved, and the folder starts the launcher
        // that runs now, which drew its frame here before.
        if (proven && swap_complete(*journal) && commit_swap(*journal, paths.journal())) break;
        return fail(std::move(undone).error().context("Could not undo the launcher update"));
      }
      platform::log_line("Put back the launcher before " + journal->version +
                         ", whose swap was cut off before it drew a frame");
      (void)record_rolled_back(data_folder, journal->version);
      // The apply step's "updated" was for a new launcher that never took it.
      if (!notice || notice->kind == LauncherNotice::Kind::updated)
        notice = LauncherNotice{LauncherNotice::Kind::restored, journal->version, ""};
      break;
    }
    case SwapState::committed:
    case SwapState::restored:
      break;
  }
  // A swap kept here after a crash shows its version in the installed-apps list too.
  if (journal->state == SwapState::committed)
    (void)platform::record_installed_version(journal->folder, journal->version);
  if (remove_swap_leftovers(*journal) && remove_staging(data_folder)) {
    (void)platform::remove_entry(paths.journal());
    (void)platform::remove_entry(paths.started_marker());
    (void)apply_lock->release_and_remove();
  }
  return notice;
}

Status report_started(const fs::path& data_folder, const LauncherSelf& self) {
  return write_atomic(SelfUpdatePaths{data_folder}.started_marker(),
                      self.version + "\n" + std::to_string(wall_clock_ms()) + "\n");
}

}  // namespace vendrel
