// The controller the window owns: commands in, a snapshot out. Every call below is made from
// the window thread and returns without blocking on disk or network. Long operations run as
// jobs, one detached thread per job; status fetches, installed-state loads and settings writes
// run on short detached threads. Threads report through one EventChannel that poll() drains
// once per frame, and a running job shares its live progress through the current JobProgress.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "engine/check_schedule.h"
#include "engine/engine_event.h"
#include "engine/summaries.h"
#include "release/records.h"
#include "release/service_client.h"
#include "release/verify.h"
#include "shell/launcher_self.h"
#include "shell/settings.h"
#include "transfer/job_progress.h"
#include "transfer/monotonic_clock.h"

namespace vendrel {

// The request codes the window passes to start().
enum class JobKind : std::uint8_t {
  play = 0,          // game launch without arguments
  play_offline = 1,  // game launch with "-Room=solo", no update check
  check = 2,         // start-up check (and automatic update)
  update = 3,        // update chosen by the player
  install = 4,
  verify = 5,  // verify and repair
  uninstall = 6,
  move = 7,  // the installed game to another library folder (start_move)
};

// The activity a job of this kind starts with.
Activity start_activity(JobKind kind);

// What the engine talks to. Shared by every thread of the engine; all three are thread-safe.
struct EngineServices {
  std::shared_ptr<const ServiceClient> client;
  ReleaseTrust trust;
  std::shared_ptr<const MonotonicClock> clock;
  // The running launcher, for its own update; without an executable it never stages one.
  LauncherSelf launcher;
  // Draws in [0, 1) for the spread of the engine's own release checks; absent: the system's
  // random source.
  std::function<double()> jitter;

  // This build's service, signing key and the steady clock, for the launcher `self`.
  [[nodiscard]] static Result<EngineServices> built_in(LauncherSelf self = {});
};

// Counts the engine's detached threads so the engine can wait for them as it goes away.
class ThreadGroup;
class SettingsWrites;

// What the window reads of the engine. It changes only inside poll() and the engine's
// commands, all on the window thread, so a frame that reads it through Engine::state() sees one
// consistent whole; the live transfer figures come separately, from progress_snapshot().
struct EngineState {
  // The engine's copy of the player's choices; changed through change_settings() only.
  Settings settings;
  // The active build of settings.library/".vendrel"; absent when nothing is installed or the
  // load failed (the load error is discarded).
  std::optional<InstalledState> installed;
  // False until the store has answered for the first time: the engine reads it on a thread of
  // its own, so the first frames may come before the answer.
  bool installed_known = false;
  // The last verified release of the service.
  std::optional<ReleaseSummary> remote;
  // The error line: the last failed job's full text, or a settings write's top-level message.
  std::optional<std::string> last_error;
  // What the failure behind last_error was, for the window's offer of a remedy
  // (ErrorKind::damaged: the installed files need Verify & repair).
  ErrorKind last_error_kind = ErrorKind::other;
  // With last_error_kind rolled_back: the version of the build that failed and gave way to the
  // one installed now.
  std::optional<std::string> rolled_back_version;
  // With last_error_kind no_room: what the work needed and what the volume had free.
  std::optional<RoomFigures> last_error_room;
  // Absent until a fetch succeeds and after a fetch fails.
  std::optional<ServiceStatus> status;
  Activity activity = Activity::idle;
  // How many jobs start() has started: a job that began and ended between two frames still
  // moves it.
  std::uint64_t jobs_started = 0;
  bool launcher_staged = false;  // a job staged a new launcher
  // A newer launcher's version that the system's package manager offers (this launcher is the
  // package's and does not replace itself); told once per version.
  std::optional<std::string> launcher_from_package_manager;
  bool verified = false;  // the last Verify ended without error
  // With verified: what that Verify & repair mended.
  std::optional<RepairSummary> repaired;
  // The service's notes of every version, newest first, once fetch_release_history() brought
  // them; absent before and while it runs.
  std::optional<std::vector<NotesEntry>> release_history;
  bool history_loading = false;
  // Why the last fetch of the history failed.
  std::optional<std::string> history_error;
  bool offline = false;  // a Check failed while a game is installed
  // A job handed over to another process (a staged launcher being applied); the window closes
  // itself when it sees it.
  bool close_requested = false;
};

class Engine {
 public:
  // Creates the channel and a zeroed JobProgress and starts loading the installed state of
  // settings.library/".vendrel" on a thread of its own (the answer arrives through poll(); a
  // load error counts as nothing installed). Touches neither disk nor network itself. The first
  // poll() fetches the status.
  Engine(std::filesystem::path data_folder, Settings settings, EngineServices services);
  // Stops the running job and waits up to 20 s for the engine's threads (the job, status
  // fetches, installed-state loads, settings writes) to end, so none of them still uses the
  // network or TLS libraries while the process tears them down, and the player's last change
  // of the settings is on disk. A job waiting for the game is not waited for beyond that.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Once per frame, before drawing: starts a status fetch when one is due (first frame, then
  // every 45 s, and at once after a check or update that ended well) and applies every event
  // that has arrived, without waiting. A job that fails sets offline only when it was a check,
  // a game is installed, and the service never delivered a release during it (a refused
  // rejected release is not "offline").
  // While nothing runs it also looks for a new release by itself when CheckSchedule says one
  // is due: a steady look while the window stays open, and a check that could not reach the
  // service run again once the status returns. Such a look changes no activity, so Play never
  // waits for it; it installs nothing, and what it finds shows as an available update. A look
  // that finds the service again takes away the error line its failed check left.
  void poll();

  // What the destructor does, with its outcome: stops the running job and waits up to 20 s for
  // the engine's threads. A thread still running then fails with "A background task did not
  // end", so a hung job ends in a message the player sees instead of a window that never
  // closes or a crash in the libraries' clean-up. Called once, as the window closes.
  [[nodiscard]] Status shut_down();

  // --- Commands ---------------------------------------------------------------------------

  // Starts a job unless one runs (activity() != idle): a second request is dropped silently.
  // Clears last_error and verified and gives the job a fresh JobProgress.
  void start(JobKind kind);

  // Starts moving the installed game to the library folder `to` unless a job runs, as start()
  // starts a job (move_store: refusals, the kill-safe record in the data folder). Once it ends
  // well the settings name `to` and are saved.
  void start_move(std::filesystem::path to);

  // The player changed the settings. Settings equal to the current ones change nothing.
  // Settings that cannot be saved (a relative library folder: "Choose an absolute install
  // path"; a folder that is not valid Unicode) are refused: nothing changes, last_error becomes
  // the refusal and false is returned. Otherwise they become the engine's settings at once, the
  // download limit reaches the running job, a changed library folder has its installed state
  // loaded again, and settings.json is written as save_settings() writes it.
  bool change_settings(Settings settings);

  // Copies settings().limit_mib into the running job's progress and writes settings.json on a
  // thread of its own, never on the calling one. Writes happen one at a time in the order they
  // were asked for; a write asked for while one runs waits, and a newer one replaces it (the
  // last change wins). A failed write puts its top-level message (without its causes) in
  // last_error, where a later write that succeeds takes it away again. Returns false, with the
  // refusal in last_error, when the current settings cannot be saved at all.
  bool save_settings();

  // Loads the installed state again on a thread of its own (a load error makes it absent); the
  // answer arrives through poll(). A job's own end brings a fresher state than a load that was
  // asked for before it, so such an answer is dropped, as is one for an earlier library.
  void reload_installed();

  // Pauses or resumes the running job's transfer.
  void set_paused(bool paused) { progress_->paused.store(paused, std::memory_order_relaxed); }
  // Stops the running job: it ends with "Stopped", which the error line shows.
  void stop() { progress_->stopped.store(true, std::memory_order_relaxed); }
  // The player cancels the running transfer: the job ends with "Stopped" as stop() makes it,
  // keeping every chunk it verified for the next try, but a stop that the player asked for is
  // no failure, so the error line stays empty and nothing else changes.
  void cancel();

  // Hands over to the staged launcher when one is staged and nothing runs (activity idle):
  // the staged files are checked and started on a thread of their own, with activity
  // updating_launcher meanwhile. Success sets close_requested(); a failure clears
  // launcher_staged() and shows in last_error, and this launcher goes on.
  void hand_off_launcher();

  // This launcher, started as the new one by a hand-off, has drawn its window: records so on a
  // thread of its own, which lets the apply step that watches this start keep the swap. A
  // record that cannot be written leaves the swap to be undone at the next start, as a start
  // that never drew would.
  void report_launcher_started();

  // Fetches the notes of every published version on a thread of its own unless a fetch runs;
  // the answer arrives through poll() into release_history or history_error.
  void fetch_release_history();

  // --- What the window reads ----------------------------------------------------------------

  const EngineState& state() const { return state_; }
  // True when something is installed, a release is known, and their game packages differ.
  bool update_available() const;

  const Settings& settings() const { return state_.settings; }
  const std::filesystem::path& data_folder() const { return data_folder_; }
  // Who runs.
  const LauncherSelf& launcher() const { return services_.launcher; }
  std::filesystem::path store_folder() const;
  const std::optional<InstalledState>& installed() const { return state_.installed; }
  const std::optional<ReleaseSummary>& remote() const { return state_.remote; }
  const std::optional<std::string>& last_error() const { return state_.last_error; }
  const std::optional<ServiceStatus>& status() const { return state_.status; }
  Activity activity() const { return state_.activity; }
  bool busy() const { return state_.activity != Activity::idle; }
  bool launcher_staged() const { return state_.launcher_staged; }
  bool verified() const { return state_.verified; }
  bool offline() const { return state_.offline; }
  bool close_requested() const { return state_.close_requested; }
  // The engine's own look for a release is under way.
  bool looking() const { return looking_; }
  const CheckSchedule& check_schedule() const { return schedule_; }

  // The current job's shared progress.
  const std::shared_ptr<JobProgress>& progress() const { return progress_; }
  ProgressSnapshot progress_snapshot() const { return progress_->snapshot(); }
  bool paused() const { return progress_->is_paused(); }
  bool stopped() const { return progress_->is_stopped(); }

 private:
  void handle(EngineEvent event);
  enum class SettleMove : unsigned char { no, yes };
  // `settle` yes, at the engine's start only: first ends a move that a kill cut short. Later
  // the settings being saved may not be on disk yet, and the move's record must not go before.
  void load_installed_for(std::filesystem::path store_folder, SettleMove settle = SettleMove::no);
  void start_job(JobKind kind, std::filesystem::path move_to);
  void set_error(const Error& error, std::string text);
  void start_look();
  // What a check-like job's end says of the service: it answered, could not be reached, or
  // answered with nothing to take.
  CheckOutcome outcome_of(const std::optional<Error>& error, bool release_arrived) const;

  std::shared_ptr<EventChannel> events_;
  std::filesystem::path data_folder_;
  EngineState state_;
  std::chrono::steady_clock::time_point next_status_at_;
  std::shared_ptr<JobProgress> progress_;
  // The kind of the running job, and whether the player cancelled it.
  JobKind job_kind_ = JobKind::check;
  // The store the running job was started on.
  std::filesystem::path job_store_folder_;
  bool cancelled_ = false;
  // A Release event arrived during the running job: the service answered.
  bool release_this_job_ = false;
  // Numbers the installed-state loads; only the answer to the newest one counts.
  std::uint64_t installed_request_ = 0;
  // last_error holds a settings write's failure, which a later good write takes back.
  bool error_from_settings_ = false;
  // last_error holds a check's failure to reach the service, which a later look that reaches
  // it takes back.
  bool error_from_check_ = false;
  // The failed version a Play job's rollback named, until its Finished arrives.
  std::optional<std::string> rolled_back_version_;
  // What a Verify job's Repaired said, until its Finished arrives.
  std::optional<RepairSummary> repaired_;
  CheckSchedule schedule_;
  bool looking_ = false;
  // The running look's own progress record: a closing window stops the look through it.
  std::shared_ptr<JobProgress> look_progress_;
  EngineServices services_;
  std::shared_ptr<ThreadGroup> threads_;
  std::shared_ptr<SettingsWrites> settings_writes_;
  bool shut_down_ = false;
};

}  // namespace vendrel
