#include "engine/engine.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "engine/job.h"
#include "install/slots.h"
#include "install/uninstall.h"
#include "selfupdate/selfupdate.h"

namespace vendrel {

class ThreadTracker {
 public:
  void begin() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void end() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }
  // False when threads are still running after `limit`.
  bool wait_for_all(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

namespace {

constexpr auto status_interval = std::chrono::seconds(45);
constexpr auto shutdown_wait = std::chrono::seconds(20);

// A thread that cannot be made leaves the engine without a way to finish the job it promised;
// the process cannot go on meaningfully.
template <class F>
void spawn_detached(const std::shared_ptr<ThreadTracker>& threads, F&& body) {
  threads->begin();
  try {
    std::thread([threads, body = std::forward<F>(body)]() mutable {
      struct Ending {
        ThreadTracker& threads;
        ~Ending() { threads.end(); }
      } ending{*threads};
      // The work and what it captured (the service client, the progress) are gone before the
      // engine hears of the end: a closing process must not clean up TLS under a live client.
      {
        auto work = std::move(body);
        work();
      }
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

Status run_job(const JobContext& job) {
  switch (job.kind) {
    case JobKind::uninstall:
      return uninstall(job.store_folder, job.services.trust);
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

// A job that aborts abnormally (an exception from a library or the standard library) still
// ends with Finished, carrying the abort as its error.
Status run_job_guarded(const JobContext& job) {
  try {
    return run_job(job);
  } catch (const std::exception& e) {
    return fail(Error("The job ended abnormally").with_cause(e.what()));
  } catch (...) {
    return fail("The job ended abnormally");
  }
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
  }
  return Activity::checking;
}

Result<EngineServices> EngineServices::built_in() {
  VENDREL_TRY_ASSIGN(client, ServiceClient::create(ServiceClientOptions::built_in()));
  return EngineServices{std::make_shared<const ServiceClient>(std::move(client)),
                        ReleaseTrust::built_in(), std::make_shared<const SteadyEngineClock>()};
}

Engine::Engine(std::filesystem::path data_folder, Settings settings, EngineServices services)
    : events_(std::make_shared<EventChannel>()),
      data_folder_(std::move(data_folder)),
      settings_(std::move(settings)),

      progress_(std::make_shared<JobProgress>()),
      services_(std::move(services)),
      threads_(std::make_shared<ThreadTracker>()) {
  if (!services_.clock) services_.clock = std::make_shared<const SteadyEngineClock>();
  next_status_at_ = services_.clock->now();
  progress_->limit_mib.store(settings_.limit_mib, std::memory_order_relaxed);
  reload_installed();
}

Engine::~Engine() {
  if (!shut_down_) (void)shut_down();
}

Status Engine::shut_down() {
  shut_down_ = true;
  progress_->stopped.store(true, std::memory_order_relaxed);
  const bool watching_game =
      activity_ == Activity::starting_game || activity_ == Activity::game_running;
  // A job that watches the game waits for the game, not for the stop, by design.
  if (!threads_->wait_for_all(shutdown_wait) && !watching_game)
    return fail("A background task did not end");
  return {};
}

std::filesystem::path Engine::store_folder() const { return store_folder_of(settings_.library); }

void Engine::poll() {
  auto now = services_.clock->now();
  if (now >= next_status_at_) {
    next_status_at_ = now + status_interval;
    spawn_detached(threads_, [events = events_, client = services_.client] {
      std::optional<ServiceStatus> status;
      try {
        if (auto fetched = client->fetch_status()) status = *fetched;
      } catch (...) {
        // An aborted fetch is as unavailable as a failed one.
      }
      events->send(events::Status{status});
    });
  }
  while (auto event = events_->try_receive()) handle(std::move(*event));
}

void Engine::handle(EngineEvent event) {
  std::visit(
      [this](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, events::Status>) {
          status_ = std::move(e.status);
        } else if constexpr (std::is_same_v<E, events::Release>) {
          remote_ = std::move(e.summary);
          offline_ = false;
          release_this_job_ = true;
        } else if constexpr (std::is_same_v<E, events::ActivityChanged>) {
          activity_ = e.activity;
        } else if constexpr (std::is_same_v<E, events::LauncherStaged>) {
          launcher_staged_ = true;
        } else if constexpr (std::is_same_v<E, events::Finished>) {
          installed_ = std::move(e.installed);
          if (e.error) {
            verified_ = false;
            offline_ =
                activity_ == Activity::checking && installed_.has_value() && !release_this_job_;
            last_error_ = e.error->text();
          } else {
            verified_ = activity_ == Activity::verifying;
          }
          activity_ = Activity::idle;
        } else if constexpr (std::is_same_v<E, events::InstalledLoaded>) {
          // Only the answer for the library the settings name now counts, and a job's own
          // Finished carries a fresher state than a load that raced with it.
          if (e.store_folder == store_folder() && activity_ == Activity::idle) {
            installed_ = std::move(e.installed);
          }
        }
      },
      std::move(event));
}

void Engine::start(JobKind kind) {
  if (activity_ != Activity::idle) return;
  activity_ = start_activity(kind);
  last_error_.reset();
  verified_ = false;
  release_this_job_ = false;
  progress_ = std::make_shared<JobProgress>();
  progress_->limit_mib.store(settings_.limit_mib, std::memory_order_relaxed);

  JobContext job{events_, data_folder_, store_folder(), progress_, services_, kind};
  spawn_detached(threads_, [job = std::move(job)] {
    Status result = run_job_guarded(job);
    events::Finished finished;
    if (!result) finished.error = std::move(result).error();
    try {
      finished.installed = load_installed_state(job.store_folder, job.services.trust);
    } catch (...) {
      // Nothing installed, as far as the window can tell.
    }
    job.events->send(std::move(finished));
  });
}

bool Engine::save_settings() {
  progress_->limit_mib.store(settings_.limit_mib, std::memory_order_relaxed);
  if (auto saved = vendrel::save_settings(data_folder_, settings_); !saved) {
    last_error_ = saved.error().message();
    return false;
  }
  return true;
}

void Engine::reload_installed() {
  installed_ = load_installed_state(store_folder(), services_.trust);
}

void Engine::library_changed() {
  spawn_detached(threads_, [events = events_, store = store_folder(), trust = services_.trust] {
    std::optional<InstalledState> installed;
    try {
      installed = load_installed_state(store, trust);
    } catch (...) {
    }
    events->send(events::InstalledLoaded{store, std::move(installed)});
  });
}

bool Engine::update_available() const {
  return installed_ && remote_ && installed_->release.fingerprint != remote_->fingerprint;
}

void Engine::note_launcher_updated() {
  if (auto notice = launcher_updated_notice(data_folder_)) last_error_ = std::move(*notice);
}

}  // namespace vendrel
