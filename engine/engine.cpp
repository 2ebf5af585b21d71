#include "engine/engine.h"

#include <exception>
#include <span>
#include <type_traits>
#include <utility>

#include "base/thread.h"
#include "engine/job.h"
#include "engine/settings_writes.h"
#include "install/move_store.h"
#include "install/slots.h"
#include "install/uninstall.h"
#include "platform/log.h"
#include "platform/random.h"
#include "selfupdate/selfupdate.h"

namespace vendrel {

namespace {

constexpr auto status_interval = std::chrono::seconds(45);
constexpr auto shutdown_wait = std::chrono::seconds(20);

// Runs `work` on a thread the engine waits for at shutdown and sends the event it returns. When
// the work ends abnormally (`abnormal_end`, with what was thrown as the cause), or the system
// gives no thread for it, the event `failed` makes of that error is sent instead: the window
// always hears how the work ended.
template <class Work, class Failed>
void run_detached(const std::shared_ptr<ThreadGroup>& threads,
                  const std::shared_ptr<EventChannel>& events, std::string abnormal_end, Work work,
                  Failed failed) {
  Status started = start_detached(
      [events, work = std::move(work)]() mutable -> Status {
        events->send(work());
        return {};
      },
      std::move(abnormal_end),
      [events, failed](const Error& error) { events->send(failed(error)); }, threads);
  if (!started) events->send(failed(started.error()));
}

double system_jitter() {
  std::uint32_t drawn = 0;
  platform::random_bytes(std::as_writable_bytes(std::span(&drawn, 1)));
  return static_cast<double>(drawn) / 4294967296.0;
}

bool is_check_like(JobKind kind) {
  return kind == JobKind::check || kind == JobKind::update || kind == JobKind::install ||
         kind == JobKind::verify;
}

// What the exception being handled says, for the error that carries it as its cause.
std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

Status run_job(const JobContext& job) {
  switch (job.kind) {
    case JobKind::uninstall:
      return uninstall(job.store_folder, job.services.trust);
    case JobKind::move:
      return move_store(job.data_folder / store_move_file_name, job.store_folder.parent_path(),
                        job.move_to, *job.progress);
    case JobKind::check:
    case JobKind::update:
    case JobKind::install:
    case JobKind::verify:
      return run_check_and_update(job);
    case JobKind::play:
    case JobKind::play_offline:
      return run_game(job);
  }
  return fail("Unknown job");
}

std::string_view job_name(JobKind kind) {
  switch (kind) {
    case JobKind::play:
      return "Play";
    case JobKind::play_offline:
      return "Play offline";
    case JobKind::check:
      return "Check";
    case JobKind::update:
      return "Update";
    case JobKind::install:
      return "Install";
    case JobKind::verify:
      return "Verify & repair";
    case JobKind::uninstall:
      return "Uninstall";
  }
  return "Unknown";
}

// A job that aborts abnormally (an exception from a library or the standard library) still
// ends with Finished, carrying the abort as its error.
Status run_job_guarded(const JobContext& job) {
  const std::string name = "Job " + std::string(job_name(job.kind));
  platform::log_line(name + " started");
  Status result = run_guarded([&job] { return run_job(job); }, "The job ended abnormally");
  if (result)
    platform::log_line(name + " finished");
  else
    platform::log_error(name + " failed", result.error());
  return result;
}

}  // namespace

Activity start_activity(JobKind kind) {
  switch (kind) {
    case JobKind::play:
    case JobKind::play_offline:
      return Activity::starting_game;
    case JobKind::check:
    case JobKind::update:
      return Activity::checking;
    case JobKind::install:
      return Activity::installing;
    case JobKind::verify:
      return Activity::verifying;
    case JobKind::uninstall:
      return Activity::uninstalling;
    case JobKind::move:
      return Activity::moving;
  }
  return Activity::checking;
}

Result<EngineServices> EngineServices::built_in(LauncherSelf self) {
  ServiceClientOptions options = ServiceClientOptions::built_in();
  options.launcher_version = self.version;
  VENDREL_TRY_ASSIGN(client, ServiceClient::create(std::move(options)));
  return EngineServices{std::make_shared<const ServiceClient>(std::move(client)),
                        ReleaseTrust::built_in(), std::make_shared<const SteadyClock>(),
                        std::move(self), system_jitter};
}

Engine::Engine(std::filesystem::path data_folder, Settings settings, EngineServices services)
    : events_(std::make_shared<EventChannel>()),
      data_folder_(std::move(data_folder)),
      progress_(std::make_shared<JobProgress>()),
      services_(std::move(services)),
      threads_(std::make_shared<ThreadGroup>()),
      settings_writes_(std::make_shared<SettingsWrites>()) {
  state_.settings = std::move(settings);
  if (!services_.clock) services_.clock = std::make_shared<const SteadyClock>();
  if (!services_.jitter) services_.jitter = system_jitter;
  next_status_at_ = services_.clock->now();
  progress_->limit_mib.store(state_.settings.limit_mib, std::memory_order_relaxed);
  load_installed_for(store_folder(), SettleMove::yes);
}

Engine::~Engine() {
  if (!shut_down_) (void)shut_down();
}

Status Engine::shut_down() {
  shut_down_ = true;
  progress_->stopped.store(true, std::memory_order_relaxed);
  // A look for a release waits for the network like a job does, and ends with the window too.
  if (looking_) look_progress_->stopped.store(true, std::memory_order_relaxed);
  const bool watching_game =
      state_.activity == Activity::starting_game || state_.activity == Activity::game_running;
  // A job that watches the game waits for the game, not for the stop, by design.
  if (!threads_->wait_for_all(shutdown_wait) && !watching_game)
    return fail("A background task did not end");
  return {};
}

std::filesystem::path Engine::store_folder() const {
  return store_folder_of(state_.settings.library);
}

void Engine::poll() {
  auto now = services_.clock->now();
  if (now >= next_status_at_) {
    next_status_at_ = now + status_interval;
    // An aborted fetch is as unavailable as a failed one, and a failed fetch tells the player no
    // more than "Offline": the status line has no room for a cause.
    run_detached(
        threads_, events_, "The status fetch ended abnormally",
        [client = services_.client] {
          std::optional<ServiceStatus> status;
          if (auto fetched = client->fetch_status()) status = *fetched;
          return events::Status{status};
        },
        [](const Error&) { return events::Status{std::nullopt}; });
  }
  while (auto event = events_->try_receive()) handle(std::move(*event));
  // Never while a job or the game runs, nor once a hand-off is due.
  if (state_.activity == Activity::idle && !looking_ && !state_.close_requested &&
      !state_.launcher_staged && !shut_down_ && schedule_.due(services_.clock->now()))
    start_look();
}

void Engine::start_look() {
  looking_ = true;
  schedule_.check_started();
  // A progress record of its own: the look shares nothing with a job started meanwhile.
  look_progress_ = std::make_shared<JobProgress>();
  JobContext job{events_, data_folder_, store_folder(), look_progress_, services_, JobKind::check,
                 {}};
  run_detached(
      threads_, events_, "The release check ended abnormally",
      [job = std::move(job)] {
        events::ReleaseChecked checked;
        auto found = look_for_release(job);
        if (found) {
          checked.release = std::move(*found);
        } else {
          checked.error = std::move(found).error();
          platform::log_error("The look for a new release failed", *checked.error);
        }
        return checked;
      },
      [](const Error& error) {
        return events::ReleaseChecked{std::nullopt, error};
      });
}

CheckOutcome Engine::outcome_of(const std::optional<Error>& error, bool release_arrived) const {
  if (release_arrived) return CheckOutcome::answered;
  // A repair that went on without the service ended well without hearing from it.
  if (!error || error->is(ErrorKind::unreachable)) return CheckOutcome::unreachable;
  return CheckOutcome::refused;
}

void Engine::set_error(const Error& error, std::string text) {
  state_.last_error = std::move(text);
  state_.last_error_kind = error.kind();
  state_.last_error_room = error.room();
  state_.rolled_back_version.reset();
  error_from_settings_ = false;
  error_from_check_ = false;
}

void Engine::handle(EngineEvent event) {
  std::visit(
      [this](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, events::Status>) {
          state_.status = std::move(e.status);
          schedule_.status_seen(state_.status.has_value());
        } else if constexpr (std::is_same_v<E, events::Release>) {
          state_.remote = std::move(e.summary);
          state_.offline = false;
          release_this_job_ = true;
        } else if constexpr (std::is_same_v<E, events::ActivityChanged>) {
          state_.activity = e.activity;
        } else if constexpr (std::is_same_v<E, events::LauncherStaged>) {
          state_.launcher_staged = true;
        } else if constexpr (std::is_same_v<E, events::LauncherFromPackageManager>) {
          state_.launcher_from_package_manager = std::move(e.version);
        } else if constexpr (std::is_same_v<E, events::Finished>) {
          // The game is in its new folder: the settings follow it.
          if (e.moved_to && !e.error && store_folder() == job_store_folder_) {
            state_.settings.library = *e.moved_to;
            (void)save_settings();
          }
          // The job's own reading of the store is newer than any load asked for before it
          // ended; a job that ran on a library the settings no longer name says nothing of the
          // current one, whose load is on its way.
          if (e.store_folder == store_folder()) {
            state_.installed = std::move(e.installed);
            state_.installed_known = true;
            ++installed_request_;
          }
          const bool quiet_stop = cancelled_ && e.error && e.error->is(ErrorKind::stopped);
          const bool checked = is_check_like(job_kind_);
          const CheckOutcome outcome = outcome_of(e.error, release_this_job_);
          if (checked) schedule_.check_ended(services_.clock->now(), outcome, services_.jitter());
          if (e.error && !quiet_stop) {
            state_.verified = false;
            state_.offline = state_.activity == Activity::checking &&
                             state_.installed.has_value() && !release_this_job_;
            const std::optional<std::string> failed_version = std::move(rolled_back_version_);
            set_error(*e.error, e.error->text());
            if (e.error->is(ErrorKind::rolled_back)) state_.rolled_back_version = failed_version;
            error_from_check_ = checked && outcome == CheckOutcome::unreachable;
          } else {
            state_.verified = !e.error && state_.activity == Activity::verifying;
            state_.repaired = state_.verified ? repaired_ : std::nullopt;
            // The service answered a check: the status line should not wait up to 45 s to
            // say so.
            if (!e.error && (job_kind_ == JobKind::check || job_kind_ == JobKind::update))
              next_status_at_ = services_.clock->now();
          }
          state_.activity = Activity::idle;
          cancelled_ = false;
        } else if constexpr (std::is_same_v<E, events::RolledBack>) {
          rolled_back_version_ = std::move(e.failed_version);
        } else if constexpr (std::is_same_v<E, events::Repaired>) {
          repaired_ = e.summary;
        } else if constexpr (std::is_same_v<E, events::HistoryFetched>) {
          state_.history_loading = false;
          if (e.entries) {
            state_.release_history = std::move(e.entries);
            state_.history_error.reset();
          } else if (e.error) {
            state_.history_error = e.error->text();
          }
        } else if constexpr (std::is_same_v<E, events::ReleaseChecked>) {
          looking_ = false;
          schedule_.check_ended(services_.clock->now(), outcome_of(e.error, e.release.has_value()),
                                services_.jitter());
          if (e.release) {
            state_.remote = std::move(e.release);
            if (state_.activity == Activity::idle) {
              state_.offline = false;
              // The service is back: the failure to reach it is over.
              if (error_from_check_) {
                state_.last_error.reset();
                state_.last_error_kind = ErrorKind::other;
                error_from_check_ = false;
              }
            }
          }
        } else if constexpr (std::is_same_v<E, events::LauncherHandedOff>) {
          state_.activity = Activity::idle;
          if (e.error) {
            state_.launcher_staged = false;
            set_error(*e.error, e.error->text());
          } else {
            state_.close_requested = true;
          }
        } else if constexpr (std::is_same_v<E, events::InstalledLoaded>) {
          if (e.moved_to && e.request == installed_request_ &&
              e.moved_to != state_.settings.library) {
            state_.settings.library = *e.moved_to;
            (void)save_settings();
          }
          if (e.request == installed_request_ && e.store_folder == store_folder()) {
            state_.installed = std::move(e.installed);
            state_.installed_known = true;
            if (e.error) set_error(*e.error, e.error->text());
          }
        } else if constexpr (std::is_same_v<E, events::SettingsSaved>) {
          if (e.error) {
            set_error(*e.error, e.error->message());
            error_from_settings_ = true;
          } else if (error_from_settings_) {
            // The newest settings are on disk after all.
            state_.last_error.reset();
            state_.last_error_kind = ErrorKind::other;
            error_from_settings_ = false;
          }
        }
      },
      std::move(event));
}

void Engine::start(JobKind kind) { start_job(kind, {}); }

void Engine::start_move(std::filesystem::path to) { start_job(JobKind::move, std::move(to)); }

void Engine::start_job(JobKind kind, std::filesystem::path move_to) {
  if (state_.activity != Activity::idle) return;
  state_.activity = start_activity(kind);
  ++state_.jobs_started;
  state_.last_error.reset();
  state_.last_error_kind = ErrorKind::other;
  state_.last_error_room.reset();
  state_.rolled_back_version.reset();
  rolled_back_version_.reset();
  error_from_settings_ = false;
  error_from_check_ = false;
  state_.verified = false;
  state_.repaired.reset();
  repaired_.reset();
  release_this_job_ = false;
  job_kind_ = kind;
  if (is_check_like(kind)) schedule_.check_started();
  cancelled_ = false;
  progress_ = std::make_shared<JobProgress>();
  progress_->limit_mib.store(state_.settings.limit_mib, std::memory_order_relaxed);

  job_store_folder_ = store_folder();
  JobContext job{events_,   data_folder_, store_folder(),    progress_,
                 services_, kind,         std::move(move_to)};
  const std::filesystem::path store = job.store_folder;
  run_detached(
      threads_, events_, "The job ended abnormally",
      [job = std::move(job)] {
        Status result = run_job_guarded(job);
        events::Finished finished;
        if (!result) finished.error = std::move(result).error();
        finished.store_folder = job.store_folder;
        if (result && job.kind == JobKind::move) {
          finished.moved_to = job.move_to;
          finished.store_folder = store_folder_of(job.move_to);
        }
        try {
          finished.installed = load_installed_state(finished.store_folder, job.services.trust);
        } catch (...) {
          // Nothing installed, as far as the window can tell; the job's own error, if any, says
          // more than this one.
          if (!finished.error) {
            finished.error =
                Error("Could not read the installed game").with_cause(current_exception_text());
          }
        }
        return finished;
      },
      [store](const Error& error) {
        events::Finished finished;
        finished.error = error;
        finished.store_folder = store;
        return finished;
      });
}

void Engine::cancel() {
  if (state_.activity == Activity::idle) return;
  cancelled_ = true;
  stop();
}

bool Engine::change_settings(Settings settings) {
  if (settings == state_.settings) return true;
  if (auto refused = check_savable(settings); !refused) {
    set_error(refused.error(), refused.error().message());
    return false;
  }
  const bool library_changed = settings.library != state_.settings.library;
  state_.settings = std::move(settings);
  if (library_changed) {
    // The log names the new library by its placeholder too (the old one keeps its own).
    platform::hide_in_log(state_.settings.library, "<library>");
    reload_installed();
  }
  return save_settings();
}

bool Engine::save_settings() {
  progress_->limit_mib.store(state_.settings.limit_mib, std::memory_order_relaxed);
  if (auto refused = check_savable(state_.settings); !refused) {
    set_error(refused.error(), refused.error().message());
    return false;
  }
  if (!settings_writes_->offer(state_.settings)) return true;
  const auto refused = start_detached(
      [events = events_, writes = settings_writes_, folder = data_folder_]() -> Status {
        while (auto settings = writes->next()) {
          events::SettingsSaved saved;
          try {
            if (auto written = vendrel::save_settings(folder, *settings); !written)
              saved.error = std::move(written).error();
          } catch (...) {
            saved.error = Error("Could not save the settings").with_cause(current_exception_text());
          }
          events->send(std::move(saved));
        }
        return {};
      },
      "Could not save the settings",
      [events = events_, writes = settings_writes_](const Error& error) {
        while (writes->next()) {
        }
        events->send(events::SettingsSaved{error});
      },
      threads_);
  if (!refused) {
    // No writer runs: the changes go unwritten, and the next one asks for a writer again.
    while (settings_writes_->next()) {
    }
    events_->send(events::SettingsSaved{refused.error()});
  }
  return true;
}

void Engine::reload_installed() { load_installed_for(store_folder()); }

void Engine::load_installed_for(std::filesystem::path store, SettleMove settle) {
  const std::uint64_t request = ++installed_request_;
  run_detached(
      threads_, events_, "Could not read the installed game",
      [store, trust = services_.trust, request, settle,
       record = data_folder_ / store_move_file_name] {
        events::InstalledLoaded loaded{request, store, std::nullopt, std::nullopt, std::nullopt};
        if (settle == SettleMove::yes) {
          // A record that cannot be settled now is tried again at the next start; the game
          // stays where the settings say until then.
          const std::filesystem::path library = store.parent_path();
          if (auto kept = settle_store_move(record, library); kept && *kept != library) {
            loaded.moved_to = *kept;
            loaded.store_folder = store_folder_of(*kept);
          }
        }
        loaded.installed = load_installed_state(loaded.store_folder, trust);
        return loaded;
      },
      // Nothing installed, as far as the window can tell, and why.
      [store, request](const Error& error) {
        return events::InstalledLoaded{request, store, std::nullopt, error, std::nullopt};
      });
}

bool Engine::update_available() const {
  return state_.installed && state_.remote &&
         state_.installed->release.fingerprint != state_.remote->fingerprint;
}

void Engine::hand_off_launcher() {
  if (!state_.launcher_staged || state_.activity != Activity::idle || state_.close_requested)
    return;
  state_.activity = Activity::updating_launcher;
  state_.last_error.reset();
  state_.last_error_kind = ErrorKind::other;
  error_from_settings_ = false;
  progress_ = std::make_shared<JobProgress>();
  run_detached(
      threads_, events_, "The launcher update could not start",
      [data = data_folder_, self = services_.launcher, trust = services_.trust] {
        events::LauncherHandedOff handed;
        platform::log_line("Handing over to the staged launcher");
        if (Status status = vendrel::hand_off_launcher(data, self, trust); !status) {
          platform::log_error("The hand-over failed", status.error());
          handed.error = std::move(status).error();
        }
        return handed;
      },
      [](const Error& error) { return events::LauncherHandedOff{error}; });
}

void Engine::report_launcher_started() {
  // A record that could not be written, or a thread refused, leaves the swap unproven: the next
  // start undoes it.
  (void)start_detached(
      [data = data_folder_, self = services_.launcher] { return report_started(data, self); },
      "The launcher's start could not be recorded", {}, threads_);
}

void Engine::fetch_release_history() {
  if (state_.history_loading || shut_down_) return;
  state_.history_loading = true;
  state_.history_error.reset();
  run_detached(
      threads_, events_, "The release history could not be read",
      [client = services_.client] {
        events::HistoryFetched fetched;
        auto history = client->fetch_notes_history();
        if (history)
          fetched.entries = std::move(*history);
        else
          fetched.error = std::move(history).error();
        return fetched;
      },
      [](const Error& error) {
        return events::HistoryFetched{std::nullopt, error};
      });
}

}  // namespace vendrel
