// "--apply-release": the staged launcher replaces the one that handed over to it.
#include <thread>
#include <vector>

#include "platform/folder_entries.h"
#include "platform/folder_lock.h"
#include "platform/installed_entry.h"
#include "platform/lock.h"
#include "platform/log.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/reparse.h"
#include "platform/write_atomic.h"
#include "selfupdate/layout.h"
#include "selfupdate/records.h"
#include "selfupdate/selfupdate.h"

namespace vendrel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto lock_retry = 10ms;
constexpr auto watch_step = 10ms;

Result<platform::FileLock> wait_for_instance_lock(const fs::path& data_folder,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto lock = lock_folder(data_folder);
    if (lock || !lock.error().is(ErrorKind::already_running)) return lock;
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(std::move(lock).error().context("The launcher did not close"));
    std::this_thread::sleep_for(lock_retry);
  }
}

std::string exit_text(const platform::ProcessExit& exit) {
  if (exit.way == platform::ProcessExit::Way::signal)
    return "signal " + (exit.signal_name.empty() ? std::to_string(exit.signal) : exit.signal_name);
  return "exit code: " + std::to_string(exit.code);
}

// Starts the new launcher from its incoming name and waits for its first frame. Its process once
// it has reported (it goes on running: it is the player's launcher now); the reason otherwise,
// with the launcher ended.
Result<platform::Process> watch_new_launcher(const SelfUpdatePaths& paths,
                                             const SwapJournal& journal,
                                             const ApplyOptions& options) {
  const std::vector<std::string> arguments{"--updated"};
  VENDREL_TRY_ASSIGN(program, trial_entry(journal));
  VENDREL_TRY_ASSIGN(process, platform::start_process(program, arguments, journal.folder));
  if (options.observer) options.observer("watching");
  const auto deadline = std::chrono::steady_clock::now() + options.start_wait;
  for (;;) {
    if (started_marker_names(paths.started_marker(), journal.version)) return process;
    VENDREL_TRY_ASSIGN(ended, process.wait_for(watch_step));
    if (ended) {
      // It may have reported just before it ended (a player who closes at once).
      if (started_marker_names(paths.started_marker(), journal.version)) return process;
      return fail("The new launcher ended before its window opened: " + exit_text(*ended));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)process.kill();
      (void)process.wait();
      return fail("The new launcher did not open its window in time");
    }
  }
}

// The launcher that handed over, started again to tell the player what happened.
Status restart_previous(const SelfUpdatePaths& paths, const HandOffRecord& hand_off,
                        const std::string& version, const Error& why) {
  platform::log_error("Launcher " + version + " was not kept", why);
  platform::log_line("Starting launcher " + hand_off.version + " again");
  LauncherNotice notice{LauncherNotice::Kind::restored, version, why.text()};
  (void)write_atomic(paths.notice(), format_notice(notice));
  const std::vector<std::string> arguments{"--updated"};
  VENDREL_TRY_ASSIGN(process, platform::start_process(hand_off.executable, arguments,
                                                      hand_off.executable.parent_path()));
  (void)process;
  return {};
}

// What an earlier swap left that a launcher running from it could not remove: this step runs
// while no launcher does. Only a journal of the folder this step replaces the launcher in.
void finish_earlier_swap(const SelfUpdatePaths& paths, const fs::path& launcher_folder) {
  auto text = read_record(paths.journal());
  if (!text) return;
  auto journal = parse_journal(*text);
  if (journal && check_journal(*journal, launcher_folder) &&
      (journal->state == SwapState::committed || journal->state == SwapState::restored))
    (void)remove_swap_leftovers(*journal);
}

// The hand-off is read from the data folder, so anything that can write there could name any
// file: the swap would move files beside it and start it. It must name a launcher's own file,
// by the launcher's own name, as an absolute path with no link at its end or at its folder.
Status check_hand_off(const HandOffRecord& hand_off, std::string_view launcher_entry) {
  const fs::path& executable = hand_off.executable;
  auto refuse = [&](std::string why) -> Status {
    return fail(Error("The hand-off does not name a launcher: " + path_text(executable))
                    .with_cause(std::move(why)));
  };
  if (!executable.is_absolute() || executable != executable.lexically_normal())
    return refuse("not an absolute path in its plainest form");
  auto entry_name = path_from_utf8(launcher_entry);
  if (!entry_name || executable.filename() != entry_name->filename())
    return refuse("not named " + std::string(launcher_entry));
  if (!path_utf8(executable)) return refuse("not valid Unicode");
  VENDREL_TRY(refuse_reparse(executable.parent_path()));
  VENDREL_TRY(refuse_reparse(executable));
  auto attributes = platform::read_own_attributes(executable);
  if (!attributes || attributes->kind != platform::PathKind::file) return refuse("no such file");
  return {};
}

// The apply lock's file goes with the swap's journal: a start that finds it knows an apply
// step runs, or ran and did not finish, and finishes after it. A journal left for a later start
// (Windows keeps the staging folder this step runs from) keeps the file for that start to remove.
class ApplyLock {
 public:
  ApplyLock(platform::FileLock lock, const SelfUpdatePaths& paths)
      : lock_(std::move(lock)), paths_(paths) {}
  ApplyLock(const ApplyLock&) = delete;
  ApplyLock& operator=(const ApplyLock&) = delete;
  ~ApplyLock() {
    auto journal = platform::read_own_attributes(paths_.journal());
    if (journal && journal->kind == platform::PathKind::missing) (void)lock_.release_and_remove();
  }

 private:
  platform::FileLock lock_;
  const SelfUpdatePaths& paths_;
};

}  // namespace

Status apply_release(const fs::path& data_folder, const LauncherSelf& self,
                     const ReleaseTrust& trust, const ApplyOptions& options) {
  const SelfUpdatePaths paths{data_folder};
  VENDREL_TRY_ASSIGN(locked, platform::lock_file(paths.apply_lock()));
  ApplyLock apply_lock(std::move(locked), paths);
  VENDREL_TRY_ASSIGN(hand_off_text, read_record(paths.hand_off()));
  VENDREL_TRY_ASSIGN(hand_off, parse_hand_off(hand_off_text));
  platform::log_line("Applying launcher " + self.version + " over " + hand_off.version);
  if (Status named = check_hand_off(hand_off, trust.launcher_entry); !named) {
    // Never started or swapped into: the record goes, so no later start hands over to it.
    (void)platform::remove_entry(paths.hand_off());
    return named;
  }

  auto instance_lock = wait_for_instance_lock(data_folder, options.lock_wait);
  if (!instance_lock) return fail(std::move(instance_lock).error());

  // The launcher that handed over lets go of the lock a moment before its process ends, and
  // Windows keeps its file until then: nothing is moved while it runs. One that does not end
  // keeps its launcher, and the staged one is handed over to again at a later start.
  if (hand_off.process_id != 0 && hand_off.process_id != platform::current_process_id()) {
    if (options.observer) options.observer("waiting");
    auto ended = platform::wait_for_other_process(hand_off.process_id, hand_off.handed_off_at_ms,
                                                  options.exit_wait);
    if (!ended || !*ended) {
      Error why =
          ended ? Error("The launcher that handed over did not end") : std::move(ended).error();
      instance_lock->release();
      return restart_previous(paths, hand_off, self.version, why);
    }
  }

  // Nothing is moved before the staged files are what the signed release says they are.
  JobProgress progress;
  auto staged = check_staged(data_folder, trust, progress);
  Status ready;
  if (!staged) {
    ready = fail(std::move(staged).error());
    (void)remove_staging(data_folder);
  } else if (staged->artifacts.launcher.version != self.version) {
    // A package that calls itself newer than the program it holds would be offered again and
    // again after every swap.
    ready = fail("The staged launcher is version " + self.version + ", not " +
                 staged->artifacts.launcher.version);
  }
  const std::string version = staged ? staged->artifacts.launcher.version : self.version;
  if (!ready) {
    if (staged) (void)record_rolled_back(data_folder, version);
    instance_lock->release();
    return restart_previous(paths, hand_off, version, ready.error());
  }

  finish_earlier_swap(paths, hand_off.executable.parent_path());
  VENDREL_TRY_ASSIGN(journal,
                     plan_swap(staged->artifacts.launcher, hand_off.executable, hand_off.version));
  if (Status swapped = run_swap(journal, paths.journal(), paths.staged_files(), options.observer);
      !swapped) {
    (void)record_rolled_back(data_folder, version);
    instance_lock->release();
    return restart_previous(paths, hand_off, version, swapped.error());
  }

  (void)platform::remove_entry(paths.started_marker());
  (void)write_atomic(paths.notice(),
                     format_notice({LauncherNotice::Kind::updated, journal.version, ""}));
  platform::log_line("Swapped; starting launcher " + journal.version + " to prove itself");
  if (options.observer) options.observer("starting");
  // The new launcher needs the instance lock; this step keeps the apply lock, which tells the
  // new launcher's start-up step that the swap is still being watched.
  instance_lock->release();
  auto trial = watch_new_launcher(paths, journal, options);
  // Proven on this machine: only now does its file take the entry's name.
  Status healthy = trial ? finish_swap(journal, paths.journal(), options.observer)
                         : fail(std::move(trial).error());
  if (trial && !healthy) {
    // Its file cannot take the name (Windows: something else runs from the old launcher's
    // file); the folder keeps the old launcher, so the new one does not run on beside it.
    (void)trial->kill();
    (void)trial->wait();
  }
  if (healthy) {
    platform::log_line("Launcher " + journal.version + " drew its first frame and took its name");
    VENDREL_TRY(commit_swap(journal, paths.journal()));
    // The installed-apps list shows the version that runs now, not the installer's.
    (void)platform::record_installed_version(journal.folder, journal.version);
    if (remove_swap_leftovers(journal)) {
      // This program runs from the staging folder: on Windows it stays until a later start.
      // The first-frame marker stays for whoever watched for it; the next start removes it.
      if (remove_staging(data_folder)) (void)platform::remove_entry(paths.journal());
    }
    return {};
  }

  // The new launcher has ended (or was ended): its files can be replaced again. The version is
  // marked first: a start that finds this undo cut off finishes it rather than keeping the
  // new files.
  Error why = std::move(healthy).error();
  (void)record_rolled_back(data_folder, version);
  if (Status undone = undo_swap(journal, paths.journal(), options.observer); !undone)
    why = std::move(why).with_cause(undone.error().text());
  (void)platform::remove_entry(paths.notice());
  if (remove_swap_leftovers(journal) && remove_staging(data_folder))
    (void)platform::remove_entry(paths.journal());
  return restart_previous(paths, hand_off, version, why);
}

}  // namespace vendrel
