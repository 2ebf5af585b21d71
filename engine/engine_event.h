// The messages that job and status threads send to the engine, and the one channel that
// carries them. Many threads send; only the window thread (through Engine::poll) receives.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "engine/summaries.h"
#include "release/notes_history.h"
#include "release/records.h"

namespace vendrel {

// What runs now; 0 is idle. Values 2, 3 and 7 are only reached through an ActivityChanged
// event sent from inside a job.
enum class Activity : std::uint8_t {
  idle = 0,
  checking = 1,
  updating_launcher = 2,
  installing = 3,  // installing or updating the game
  verifying = 4,
  uninstalling = 5,
  starting_game = 6,
  game_running = 7,
  moving = 8,  // the installed game goes to another folder
};

// What a Verify & repair mended: the files that failed their check and were replaced, and the
// compressed bytes fetched for them. Both 0 when the build was whole.
struct RepairSummary {
  std::uint64_t files = 0;
  std::uint64_t fetched_bytes = 0;

  friend bool operator==(const RepairSummary&, const RepairSummary&) = default;
};

namespace events {

// The status thread's answer; absent when the fetch failed ("unavailable").
struct Status {
  std::optional<ServiceStatus> status;
};
// A release document was accepted and recorded.
struct Release {
  ReleaseSummary summary;
};
struct ActivityChanged {
  Activity activity;
};
struct LauncherStaged {};
// A newer launcher, which a package manager installs here, the player was not yet told of.
struct LauncherFromPackageManager {
  std::string version;
};
// The hand-off to the staged launcher ended: it runs (no error), or it was refused.
struct LauncherHandedOff {
  std::optional<Error> error;
};
// The last message of every job thread, sent exactly once. `installed` is the state of the
// job's `store_folder` as the job thread loaded it after the job, so the window thread never
// reads or verifies the installation itself.
// A move that ended well names the library folder the game is in now (`store_folder` is then
// that folder's store).
struct Finished {
  std::optional<Error> error;
  std::filesystem::path store_folder;
  std::optional<InstalledState> installed;
  std::optional<std::filesystem::path> moved_to;
};
// The answer to the engine's installed-state load number `request`: the installed state of
// `store_folder`. `error` says why there is none when the load ended abnormally (an exception)
// rather than finding nothing; the engine shows it on the error line.
// A move that a kill cut short after it was complete leaves the game in another library
// folder than the settings name: `moved_to` is that folder, and `store_folder` its store.
struct InstalledLoaded {
  std::uint64_t request = 0;
  std::filesystem::path store_folder;
  std::optional<InstalledState> installed;
  std::optional<Error> error;
  std::optional<std::filesystem::path> moved_to;
};
// One write of settings.json ended; `error` when it failed.
struct SettingsSaved {
  std::optional<Error> error;
};
// The game of version `failed_version` failed right after its update and the build before it
// is active again (sent before the job's Finished, which carries the restored build).
struct RolledBack {
  std::string failed_version;
};
// A Verify & repair checked the installed build and mended what it had to (sent before the
// job's Finished).
struct Repaired {
  RepairSummary summary;
};
// The service's notes of every version, or why they could not be had.
struct HistoryFetched {
  std::optional<std::vector<NotesEntry>> entries;
  std::optional<Error> error;
};
// A look for a new release that the engine started by itself ended: the verified and recorded
// release, or why there is none. It installs nothing.
struct ReleaseChecked {
  std::optional<ReleaseSummary> release;
  std::optional<Error> error;
};

}  // namespace events

using EngineEvent =
    std::variant<events::Status, events::Release, events::ActivityChanged, events::LauncherStaged,
                 events::Finished, events::InstalledLoaded, events::SettingsSaved,
                 events::LauncherHandedOff, events::LauncherFromPackageManager, events::RolledBack,
                 events::ReleaseChecked, events::Repaired, events::HistoryFetched>;

// Unbounded multi-producer, single-consumer queue. Senders share it through std::shared_ptr;
// send never blocks beyond the short critical section, try_receive never waits.
class EventChannel {
 public:
  void send(EngineEvent event);
  std::optional<EngineEvent> try_receive();

 private:
  std::mutex mutex_;
  std::deque<EngineEvent> queue_;
};

}  // namespace vendrel
