// The controller the window owns. Every call below is made from the window thread and returns
// without blocking on disk or network (except the constructor and reload_installed(), which
// read the store once, before the window opens or on an explicit request). Long operations run
// as jobs, one detached thread per job; status fetches run on short detached threads. Threads
// report through one EventChannel that poll() drains once per frame, and a running job shares
// its live progress through the current JobProgress.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "engine/engine_clock.h"
#include "engine/engine_event.h"
#include "engine/summaries.h"
#include "release/records.h"
#include "release/service_client.h"
#include "release/verify.h"
#include "shell/settings.h"
#include "transfer/job_progress.h"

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
};

// The activity a job of this kind starts with.
Activity start_activity(JobKind kind);

// What the engine talks to. Shared by every thread of the engine; all three are thread-safe.
struct EngineServices {
  std::shared_ptr<const ServiceClient> client;
  ReleaseTrust trust;
  std::shared_ptr<const EngineClock> clock;

  // This build's service, signing key and the steady clock.
  [[nodiscard]] static Result<EngineServices> built_in();
};

// Counts the engine's detached threads so the engine can wait for them as it goes away.
class ThreadTracker;

class Engine {
 public:
  // Loads the installed state of settings.library/".vendrel" (a load error counts as nothing
  // installed), creates the channel and a zeroed JobProgress; the first poll() fetches the
  // status.
  Engine(std::filesystem::path data_folder, Settings settings, EngineServices services);
  // Stops the running job and waits up to 20 s for the engine's threads (the job, status
  // fetches, installed-state loads) to end, so none of them still uses the network or TLS
  // libraries while the process tears them down. A job waiting for the game is not waited for
  // beyond that.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Once per frame, before drawing: starts a status fetch when one is due (first frame, then
  // every 45 s) and applies every event that has arrived, without waiting. A job that fails
  // sets offline() only when it was a check, a game is installed, and the service never
  // delivered a release during it (a refused rejected release is not "offline").
  void poll();

  // What the destructor does, with its outcome: stops the running job and waits up to 20 s for
  // the engine's threads. A thread still running then fails with "A background task did not
  // end", so a hung job ends in a message the player sees instead of a window that never
  // closes or a crash in the libraries' clean-up. Called once, as the window closes.
  [[nodiscard]] Status shut_down();

  // Starts a job unless one runs (activity() != idle): a second request is dropped silently.
  // Clears last_error and verified and gives the job a fresh JobProgress.
  void start(JobKind kind);

  // Copies settings().limit_mib into the running job's progress and writes settings.json. On
  // failure last_error becomes the error's top-level message and false is returned.
  bool save_settings();

  // Reads the installed state again, on the calling thread (a load error makes it absent).
  void reload_installed();
  // The settings panel changed the library folder: reloads the installed state on a thread of
  // its own; the answer arrives through poll(). Answers for an older library are dropped.
  void library_changed();

  // True when something is installed, a release is known, and their game packages differ.
  bool update_available() const;

  // The first frame after a self-update: puts the hand-off's notice, if any, in last_error.
  void note_launcher_updated();

  // The engine's copy of the settings; the window edits it in place and calls save_settings().
  Settings& settings() { return settings_; }
  const Settings& settings() const { return settings_; }

  const std::filesystem::path& data_folder() const { return data_folder_; }
  std::filesystem::path store_folder() const;
  const std::optional<InstalledState>& installed() const { return installed_; }
  const std::optional<ReleaseSummary>& remote() const { return remote_; }
  const std::optional<std::string>& last_error() const { return last_error_; }
  // The window may replace or clear the error line.
  void set_last_error(std::optional<std::string> text) { last_error_ = std::move(text); }
  const std::optional<ServiceStatus>& status() const { return status_; }
  Activity activity() const { return activity_; }
  bool busy() const { return activity_ != Activity::idle; }
  bool launcher_staged() const { return launcher_staged_; }
  bool verified() const { return verified_; }
  bool offline() const { return offline_; }
  // Set when a job handed over to another process (a staged launcher being applied); the
  // window closes itself when it sees it.
  bool close_requested() const { return close_requested_; }

  // The current job's shared progress. The window reads snapshots and sets the flags.
  const std::shared_ptr<JobProgress>& progress() const { return progress_; }
  ProgressSnapshot progress_snapshot() const { return progress_->snapshot(); }
  bool paused() const { return progress_->is_paused(); }
  bool stopped() const { return progress_->is_stopped(); }
  void set_paused(bool paused) { progress_->paused.store(paused, std::memory_order_relaxed); }
  void stop() { progress_->stopped.store(true, std::memory_order_relaxed); }

 private:
  void handle(EngineEvent event);

  std::shared_ptr<EventChannel> events_;
  std::filesystem::path data_folder_;
  Settings settings_;
  std::optional<InstalledState> installed_;
  std::optional<ReleaseSummary> remote_;
  std::optional<std::string> last_error_;
  std::chrono::steady_clock::time_point next_status_at_;
  std::optional<ServiceStatus> status_;
  std::shared_ptr<JobProgress> progress_;
  bool launcher_staged_ = false;
  bool verified_ = false;
  bool offline_ = false;
  Activity activity_ = Activity::idle;
  bool close_requested_ = false;
  // A Release event arrived during the running job: the service answered.
  bool release_this_job_ = false;
  EngineServices services_;
  std::shared_ptr<ThreadTracker> threads_;
  bool shut_down_ = false;
};

}  // namespace vendrel
