// The main screen's decisions, apart from any drawing so they can be checked as tables: which
// label the main button shows and what it does, the service status line, the job heading and
// the line under the buttons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gui/failure_texts.h"
#include "gui/screen_state.h"

namespace vendrel::gui {

enum class MainAction : unsigned char {
  try_again,     // sends the check job
  update,        // sends the update job
  install,       // opens the install welcome dialog
  play,          // sends the play job
  play_offline,  // sends the play-offline job: the multiplayer service is down for maintenance
};

// In this order: nothing installed and no release known → try again; an update is available →
// update; nothing installed → install; the service is down for maintenance → play offline (with
// Play beside it); else play.
MainAction main_action(const ScreenState& state);
std::string_view main_action_label(Language language, MainAction action);

enum class DotColour : unsigned char { muted, accent, online };

struct ServiceLine {
  std::string text;
  DotColour dot = DotColour::muted;
  std::optional<std::string> tooltip;  // the group count; absent without an answer
};

// Offline without an answer; maintenance; "Update required" when the service's protocol
// differs from the installed release's (or, with nothing installed, the latest release's);
// otherwise online with the player count.
ServiceLine service_line(const ScreenState& state);

// The heading of the status block while a job runs (activity other than idle).
std::string_view job_heading(const ScreenState& state);
// Updating the launcher, installing, verifying and starting the game show a progress bar.
bool shows_progress_bar(Activity activity);
// Updating the launcher, installing and verifying can be paused, and cancelled beside the
// pause button.
bool shows_pause_button(Activity activity);
// The figures of the bar's detail line: sizes, and while downloading unpaused with a positive
// speed, the speed and the remaining time.
std::vector<std::string> job_detail(const ScreenState& state);

// The error details offer Verify & repair: the failure says the installed files are damaged
// and a game is installed to repair.
bool offers_repair(const ScreenState& state);

enum class IdleLineKind : unsigned char {
  none,
  error,    // in the error colour, with the details link
  warning,  // in the error colour, no link
  notice,   // in the accent colour
  muted,
};

struct IdleLine {
  IdleLineKind kind = IdleLineKind::none;
  std::string text;
  // The text opens the error details: it tells of the last failure.
  bool opens_details = false;
  // A second line, muted, under the first: the installed version under a rollback's notice or a
  // refused move, the offered update under the installed version.
  std::string below;
};

// The line under the idle buttons: the last failure in the player's words (a rollback or an
// update held back as a notice above the installed version), the self-update's notice, the
// clean verification, the installed version (with the offered update and its download under
// it), or the size of the download.
IdleLine idle_line(const ScreenState& state);

// The last failure in the player's words, chosen by its kind; absent without one.
std::optional<FailureLine> failure_headline(const ScreenState& state);

// What an update to the latest release fetches: the changed files where the release was
// measured against the installed package, else the whole download.
std::uint64_t update_download_bytes(const ScreenState& state);

// The release notes shown in the teaser and the notes dialog: latest, else installed, else the
// built-in notes of this launcher version.
struct NotesView {
  std::string version;
  std::string text;
};
NotesView notes_view(const ScreenState& state);

}  // namespace vendrel::gui
