/*
 * Turns one frame's ScreenState into what the main screen shows: the main button, the service
 * line, the heading and figures of a running job, the line under the idle buttons and the notes.
 * The functions only read the state they are given, so they may be called in any order. Several
 * are ladders of early returns in which an earlier test hides the later ones, so moving a branch
 * changes what the player sees. idle_line builds on failure_headline and update_download_bytes.
 */
#include "gui/main_screen_rules.h"

#include "build_config.h"

namespace vendrel::gui {

// With an old build installed, an update available and maintenance on, the answer is update,
// because maintenance is tested last. The maintenance test can rely on a game being installed,
// since the test before it has returned otherwise.
MainAction main_action(const ScreenState& state) {
  if (state.installed == nullptr && state.latest == nullptr) return MainAction::try_again;
  if (state.update_available) return MainAction::update;
  if (state.installed == nullptr) return MainAction::install;
  if (state.status != nullptr && state.status->maintenance) return MainAction::play_offline;
  return MainAction::play;
}

std::string_view main_action_label(Language language, MainAction action) {
  const Texts& t = texts(language);
  switch (action) {
    case MainAction::try_again:
      return t.try_again;
    case MainAction::update:
      return t.update;
    case MainAction::install:
      return t.install;
    case MainAction::play:
      return t.play;
    case MainAction::play_offline:
      return t.play_offline;
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so a
  // compiler that checks enum switches can point out an action without a label.
  return t.play;
}

ServiceLine service_line(const ScreenState& state) {
  const Texts& t = texts(state.language);
  if (state.status == nullptr) return {std::string(t.status_offline), DotColour::muted, {}};
  ServiceLine line;
  line.tooltip = group_tooltip(state.language, state.status->groups);
  // The installed release decides even when the latest already matches the service: installed
  // protocol 3, latest 4 and service 4 give "Update required". With neither release known there is
  // nothing to compare and the line reads online.
  const ReleaseSummary* ours = state.installed != nullptr ? state.installed : state.latest;
  if (state.status->maintenance) {
    line.text = t.status_maintenance;
    line.dot = DotColour::accent;
  } else if (ours != nullptr && ours->protocol != state.status->protocol) {
    line.text = t.status_update_required;
    line.dot = DotColour::accent;
  } else {
    line.text = online_status(state.language, state.status->players);
    line.dot = DotColour::online;
  }
  return line;
}

std::string_view job_heading(const ScreenState& state) {
  const Texts& t = texts(state.language);
  // A pause hides both the activity and the phase, so this test has to come before the two
  // switches.
  if (state.paused) return t.paused;
  switch (state.activity) {
    case Activity::checking:
      return t.checking_for_updates;
    case Activity::updating_launcher:
      return t.updating_launcher;
    case Activity::uninstalling:
      return t.removing_game;
    case Activity::moving:
      return t.moving_game;
    case Activity::starting_game:
      return t.verifying_game;
    case Activity::game_running:
      return t.game_running;
    case Activity::installing:
    case Activity::verifying:
    case Activity::idle:
      break;
  }
  // Installing, verifying and idle get their heading from the phase, so one install changes its
  // heading as it goes on. The other activities have returned by now, whatever phase the progress
  // holds.
  switch (state.progress.phase) {
    case TransferPhase::downloading:
      return t.downloading;
    case TransferPhase::assembling:
      return t.installing;
    case TransferPhase::verifying:
      return t.verifying_files;
    case TransferPhase::moving:
      return t.moving_game;
    case TransferPhase::checking_cache:
      break;
  }
  return t.checking_files;
}

bool shows_progress_bar(Activity activity) {
  return activity == Activity::updating_launcher || activity == Activity::installing ||
         activity == Activity::verifying || activity == Activity::starting_game ||
         activity == Activity::moving;
}

// Starting the game has a progress bar but no pause button; otherwise this list equals the one in
// shows_progress_bar.
bool shows_pause_button(Activity activity) {
  return activity == Activity::updating_launcher || activity == Activity::installing ||
         activity == Activity::verifying || activity == Activity::moving;
}

std::vector<std::string> job_detail(const ScreenState& state) {
  const bool transfer =
      state.activity == Activity::installing || state.activity == Activity::verifying ||
      state.activity == Activity::updating_launcher || state.activity == Activity::moving;
  std::optional<double> speed;
  std::optional<double> seconds_left;
  // Starting the game is no transfer here, so its detail line gets sizes only. The remaining time
  // is passed on only together with a positive speed, and may be absent while the speed is known.
  if (transfer && state.progress.phase == TransferPhase::downloading && !state.paused &&
      state.progress.speed > 0) {
    speed = state.progress.speed;
    if (state.progress.seconds_left) seconds_left = *state.progress.seconds_left;
  }
  return progress_detail(state.progress.done, state.progress.total, speed, seconds_left);
}

bool offers_repair(const ScreenState& state) {
  return state.last_error != nullptr && state.last_error_kind == ErrorKind::damaged &&
         state.installed != nullptr;
}

std::optional<FailureLine> failure_headline(const ScreenState& state) {
  // The pointer tells whether there is a failure. The kind cannot, as it holds a value without one
  // too.
  if (state.last_error == nullptr) return std::nullopt;
  FailureFacts facts;
  facts.kind = state.last_error_kind;
  facts.installed = state.installed != nullptr;
  facts.offline = state.offline;
  facts.failed_version = state.rolled_back_version;
  facts.room = state.last_error_room;
  if (state.installed != nullptr) facts.installed_version = state.installed->version;
  if (state.latest != nullptr) facts.latest_version = state.latest->version;
  return failure_line(state.language, facts);
}

std::uint64_t update_download_bytes(const ScreenState& state) {
  if (state.latest == nullptr) return 0;
  // An empty update_from must not count as a match: compared with an empty fingerprint it would be
  // equal and choose the smaller figure's field instead of the whole download.
  if (state.installed != nullptr && !state.latest->update_from.empty() &&
      state.latest->update_from == state.installed->fingerprint)
    return state.latest->update_download_size;
  return state.latest->download_size;
}

IdleLine idle_line(const ScreenState& state) {
  const Texts& t = texts(state.language);
  const std::string installed =
      state.installed != nullptr ? installed_line(state.language, state.installed->version) : "";
  if (std::optional<FailureLine> failure = failure_headline(state)) {
    if (failure->look == FailureLook::notice)
      return {IdleLineKind::notice, std::move(failure->text), true, installed};
    // A refused move leaves the game where it was: the installed line stays under the refusal.
    const ErrorKind kind = state.last_error_kind;
    const bool refused_move = kind == ErrorKind::inside_folder || kind == ErrorKind::not_empty ||
                              kind == ErrorKind::linked_path;
    return {IdleLineKind::error, std::move(failure->text), true, refused_move ? installed : ""};
  }
  // The launcher's notices come before maintenance and verification, and they leave the second
  // line empty, so the installed version is not shown with them.
  if (state.launcher_notice != nullptr)
    return {state.launcher_notice_warns ? IdleLineKind::warning : IdleLineKind::notice,
            *state.launcher_notice,
            false,
            {}};
  if (state.launcher_from_package_manager != nullptr)
    return {
        IdleLineKind::notice,
        launcher_from_package_manager_line(state.language, *state.launcher_from_package_manager),
        false,
        {}};
  // Needs an installed game, since the line offers offline play. Without one, the size of the
  // download is shown even during maintenance.
  if (state.installed != nullptr && state.status != nullptr && state.status->maintenance)
    return {IdleLineKind::notice, std::string(t.maintenance_line), false, installed};
  // A summary that is present but counts zero files still takes this branch; only an absent one
  // falls through to the plain verified line.
  if (state.verified && state.repaired)
    return {IdleLineKind::muted,
            repair_line(state.language, state.repaired->files, state.repaired->fetched_bytes),
            false,
            {}};
  if (state.verified) return {IdleLineKind::muted, std::string(t.all_verified), false, {}};
  if (state.installed != nullptr) {
    IdleLine line{IdleLineKind::muted, installed, false, {}};
    if (state.update_available && state.latest != nullptr)
      line.below = update_line(state.language, state.latest->version, update_download_bytes(state));
    return line;
  }
  if (state.latest != nullptr)
    return {IdleLineKind::muted,
            download_line(state.language, state.latest->download_size, state.latest->total_size),
            false,
            {}};
  return {};
}

NotesView notes_view(const ScreenState& state) {
  // The latest release comes first here, the reverse of service_line: notes tell what is new,
  // while the protocol check concerns the build that would be played.
  const ReleaseSummary* release = state.latest != nullptr ? state.latest : state.installed;
  const bool german = state.language == Language::german;
  if (release != nullptr) {
    const std::string& text = german ? release->notes.de : release->notes.en;
    return {release->notes.version.empty() ? release->version : release->notes.version, text};
  }
  // The state's version overrides the build's. Both are views, and the result copies them into
  // strings of its own.
  const std::string_view version =
      state.launcher_version.empty() ? build::launcher_version : state.launcher_version;
  return {std::string(version), std::string(texts(state.language).builtin_notes)};
}

}  // namespace vendrel::gui
