// What one job thread owns: its end of the channel, its folders, its progress record and the
// engine's services. Copied into the thread when the job starts; nothing here is shared with
// the window thread except the channel and the progress record, which are thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/error.h"
#include "engine/engine.h"
#include "engine/engine_event.h"
#include "install/installed_build.h"
#include "transfer/job_progress.h"

namespace vendrel {

struct JobContext {
  std::shared_ptr<EventChannel> events;
  std::filesystem::path data_folder;
  std::filesystem::path store_folder;
  std::shared_ptr<JobProgress> progress;
  EngineServices services;
  JobKind kind = JobKind::check;
  // A move's target library folder.
  std::filesystem::path move_to;

  void send_activity(Activity activity) const { events->send(events::ActivityChanged{activity}); }
};

// Check, Update, Install and Verify.
[[nodiscard]] Status run_check_and_update(const JobContext& job);

// The engine's own look for a new release: fetched, verified and recorded as a check records
// it, but nothing is installed or staged, and no activity is reported.
[[nodiscard]] Result<ReleaseSummary> look_for_release(const JobContext& job);

// Play and Play offline.
[[nodiscard]] Status run_game(const JobContext& job);

// The store's installed state for the window, or nothing (a load error means nothing
// installed).
std::optional<InstalledState> load_installed_state(const std::filesystem::path& store_folder,
                                                   const ReleaseTrust& trust);

InstalledState installed_state_of(const InstalledBuild& build);

}  // namespace vendrel
