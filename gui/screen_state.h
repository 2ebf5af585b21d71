// What the main screen and the dialogs read each frame, gathered from the engine by the App.
// Plain values and borrowed pointers into the engine's records, valid for one frame.
#pragma once

#include <optional>
#include <string>

#include "engine/engine_event.h"
#include "engine/summaries.h"
#include "gui/texts.h"
#include "release/records.h"
#include "transfer/job_progress.h"

namespace vendrel::gui {

struct ScreenState {
  Language language = Language::english;
  const ReleaseSummary* installed = nullptr;  // the active build, when something is installed
  const ReleaseSummary* latest = nullptr;     // the last verified release of the service
  const ServiceStatus* status = nullptr;      // absent: no answer
  Activity activity = Activity::idle;
  ProgressSnapshot progress;
  bool paused = false;
  const std::string* last_error = nullptr;
  bool offline = false;   // the check failed while a game is installed
  bool verified = false;  // the last verify found every file sound
  bool update_available = false;
};

}  // namespace vendrel::gui
