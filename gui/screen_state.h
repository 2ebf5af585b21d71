// What the main screen and the dialogs read each frame, gathered from the engine by the App.
// Plain values and borrowed pointers into the engine's records, valid for one frame.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "engine/engine_event.h"
#include "engine/summaries.h"
#include "gui/texts.h"
#include "release/records.h"
#include "transfer/job_progress.h"

namespace vendrel::gui {

struct ScreenState {
  Language language = Language::english;
  const ReleaseSummary* installed = nullptr;  // the active build, when something is installed
  bool installed_known = false;               // the store has answered at least once
  const ReleaseSummary* latest = nullptr;     // the last verified release of the service
  const ServiceStatus* status = nullptr;      // absent: no answer
  Activity activity = Activity::idle;
  ProgressSnapshot progress;
  bool paused = false;
  const std::string* last_error = nullptr;
  ErrorKind last_error_kind = ErrorKind::other;
  // With last_error_kind no_room: what the work needed and what the volume had free.
  std::optional<RoomFigures> last_error_room;
  // A rollback's failed version (with last_error_kind rolled_back).
  std::string_view rolled_back_version;
  bool offline = false;   // the check failed while a game is installed
  bool verified = false;  // the last verify found every file sound
  // With verified: what that Verify & repair mended, when it says.
  std::optional<RepairSummary> repaired;
  bool update_available = false;
  // What the last self-update left to say (formatted in the language), shown under the buttons
  // unless an error takes the line; a restored launcher's notice is a warning.
  const std::string* launcher_notice = nullptr;
  bool launcher_notice_warns = false;
  // A newer launcher the system's package manager offers (this one is the package's), told on
  // the same line when nothing above takes it.
  const std::string* launcher_from_package_manager = nullptr;
  // The running launcher's version, which the built-in notes name; empty: the build's.
  std::string_view launcher_version;
};

}  // namespace vendrel::gui
