/*
 * Checks the main screen's rules as tables: each row fills a fresh ScreenState, calls the rule and
 * compares the outcome, with SCOPED_TRACE naming the row that failed. Other tests change one state
 * step by step, so there the order of the assignments matters. ScreenState borrows releases,
 * statuses and messages by pointer, so the tests keep them in locals that live as long as the
 * state. Expected texts are written out in full, which ties these tests to the wording in the
 * language tables as well.
 */
#include "gui/main_screen_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace vendrel::gui {
namespace {

// Gives the release and its notes the same version, and the notes a different text in each
// language, so a test can tell which release and which language was chosen. The sizes are whole
// MiB and appear as 210.0 MiB and 300.0 MiB in the idle line. The other fields keep their
// defaults.
ReleaseSummary release(std::string version, std::uint32_t protocol) {
  ReleaseSummary r;
  r.version = version;
  r.notes.version = version;
  r.notes.en = "Notes " + version;
  r.notes.de = "Hinweise " + version;
  r.protocol = protocol;
  r.total_size = 300 * 1024 * 1024;
  r.download_size = 210 * 1024 * 1024;
  return r;
}

// The maintenance rows repeat the update and install cases with the service down: neither answer
// changes, and only the row with a current game turns from play to play offline.
TEST(GuiMainScreen, main_action_follows_the_order_of_checks) {
  const ReleaseSummary old = release("1.0.0", 3);
  const ReleaseSummary fresh = release("1.1.0", 3);
  const ServiceStatus maintenance{.players = 0, .groups = 0, .maintenance = true, .protocol = 3};
  struct Case {
    const char* name;
    const ReleaseSummary* installed;
    const ReleaseSummary* latest;
    bool update;
    MainAction action;
    std::string label;
    // Defaults to no answer from the service, so rows that do not concern maintenance can leave it
    // out.
    const ServiceStatus* status = nullptr;
  } cases[] = {
      {"no answer, nothing installed", nullptr, nullptr, false, MainAction::try_again, "Try again"},
      {"update pending", &old, &fresh, true, MainAction::update, "Update"},
      {"nothing installed", nullptr, &fresh, false, MainAction::install, "Install"},
      {"installed, current", &fresh, &fresh, false, MainAction::play, "Play"},
      {"installed, service unreachable", &old, nullptr, false, MainAction::play, "Play"},
      {"installed, multiplayer in maintenance", &fresh, &fresh, false, MainAction::play_offline,
       "Play offline", &maintenance},
      {"an update first, maintenance or not", &old, &fresh, true, MainAction::update, "Update",
       &maintenance},
      {"nothing installed in maintenance", nullptr, &fresh, false, MainAction::install, "Install",
       &maintenance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenState state;
    state.status = c.status;
    state.installed = c.installed;
    state.latest = c.latest;
    state.update_available = c.update;
    EXPECT_EQ(main_action(state), c.action);
    EXPECT_EQ(main_action_label(Language::english, main_action(state)), c.label);
  }
  // The label depends on the language and the action alone, so no state is needed here.
  EXPECT_EQ(main_action_label(Language::german, MainAction::try_again), "Erneut versuchen");
}

// The protocols are chosen to show which release is compared. A service on protocol 4 matches the
// latest release, yet the installed one on 3 still makes it "Update required"; a service on 3
// reads online although a release on 4 is waiting.
TEST(GuiMainScreen, service_line_words_dots_and_tooltip) {
  const ReleaseSummary installed = release("1.0.0", 3);
  const ReleaseSummary latest = release("1.1.0", 4);
  // One player with two groups here, and two players with one group in the next status, so the
  // singular and plural of both words are covered.
  ServiceStatus online{.players = 1, .groups = 2, .maintenance = false, .protocol = 3};
  ServiceStatus busy{.players = 2, .groups = 1, .maintenance = false, .protocol = 3};
  ServiceStatus maintenance{.players = 0, .groups = 0, .maintenance = true, .protocol = 3};
  ServiceStatus newer{.players = 5, .groups = 1, .maintenance = false, .protocol = 4};
  struct Case {
    const char* name;
    const ServiceStatus* status;
    const ReleaseSummary* installed;
    const ReleaseSummary* latest;
    std::string text;
    DotColour dot;
    std::optional<std::string> tooltip;
  } cases[] = {
      {"no answer", nullptr, &installed, nullptr, "Offline", DotColour::muted, std::nullopt},
      {"maintenance", &maintenance, &installed, nullptr, "Maintenance", DotColour::accent,
       "0 groups"},
      {"installed protocol differs", &newer, &installed, &latest, "Update required",
       DotColour::accent, "1 group"},
      {"latest counts without installed", &online, nullptr, &latest, "Update required",
       DotColour::accent, "2 groups"},
      {"one player", &online, &installed, &latest, "Online  ·  1 player", DotColour::online,
       "2 groups"},
      {"two players", &busy, &installed, nullptr, "Online  ·  2 players", DotColour::online,
       "1 group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenState state;
    state.status = c.status;
    state.installed = c.installed;
    state.latest = c.latest;
    const ServiceLine line = service_line(state);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.dot, c.dot);
    // Compares the optionals themselves, so an absent tooltip differs from an empty one.
    // Maintenance with no groups must still give "0 groups", while no answer gives no tooltip.
    EXPECT_EQ(line.tooltip, c.tooltip);
  }
}

// Rows with the same activity and another phase show where the phase decides. For starting_game
// the phase is verifying, yet the heading is "Verifying game…" and not "Verifying files…", because
// the activity is looked at first. The last row repeats the downloading install with the pause
// set.
TEST(GuiMainScreen, job_heading_by_activity_and_transfer_phase) {
  struct Case {
    Activity activity;
    TransferPhase phase;
    bool paused;
    std::string heading;
  } cases[] = {
      {Activity::checking, TransferPhase::checking_cache, false, "Checking for updates…"},
      {Activity::updating_launcher, TransferPhase::downloading, false, "Updating launcher…"},
      {Activity::installing, TransferPhase::downloading, false, "Downloading Vendrel"},
      {Activity::installing, TransferPhase::assembling, false, "Installing game…"},
      {Activity::verifying, TransferPhase::verifying, false, "Verifying files…"},
      {Activity::verifying, TransferPhase::checking_cache, false, "Checking files…"},
      {Activity::uninstalling, TransferPhase::checking_cache, false, "Removing game…"},
      {Activity::starting_game, TransferPhase::verifying, false, "Verifying game…"},
      {Activity::game_running, TransferPhase::checking_cache, false, "Game running"},
      {Activity::installing, TransferPhase::downloading, true, "Paused"},
  };
  for (const Case& c : cases) {
    // The headings differ from row to row, so the expected text also serves as the row's name.
    SCOPED_TRACE(c.heading);
    ScreenState state;
    state.activity = c.activity;
    state.progress.phase = c.phase;
    state.paused = c.paused;
    EXPECT_EQ(job_heading(state), c.heading);
  }
}

// Starting the game is the row that sets the two rules apart: a bar, but nothing to pause.
TEST(GuiMainScreen, bar_and_pause_button_by_activity) {
  struct Case {
    Activity activity;
    bool bar;
    bool pause;
  } cases[] = {
      {Activity::checking, false, false},     {Activity::updating_launcher, true, true},
      {Activity::installing, true, true},     {Activity::verifying, true, true},
      {Activity::uninstalling, false, false}, {Activity::starting_game, true, false},
      {Activity::game_running, false, false},
  };
  for (const Case& c : cases) {
    // A scoped enumeration does not convert to a number by itself, so the trace casts it and names
    // the row by the activity's value.
    SCOPED_TRACE(static_cast<int>(c.activity));
    EXPECT_EQ(shows_progress_bar(c.activity), c.bar);
    EXPECT_EQ(shows_pause_button(c.activity), c.pause);
  }
}

TEST(GuiMainScreen, detail_line_shows_speed_only_while_downloading_unpaused) {
  ScreenState state;
  state.activity = Activity::installing;
  // Designated initializers have to follow the order in which the fields are declared. No
  // remaining time is given, so the 0:03 expected below comes from the figures: 3 MiB left at 1
  // MiB/s.
  state.progress = {.total = 4 * 1024 * 1024,
                    .done = 1024 * 1024,
                    .speed = 1024 * 1024,
                    .phase = TransferPhase::downloading};
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(job_detail(state), (Pieces{"1.0 MiB / 4.0 MiB", "1.0 MiB/s", "0:03"}));
  // The transfer's steady countdown is shown, not a fresh quotient that jumps with the speed.
  state.progress.seconds_left = 4.4f;
  // The same sizes and speed would still give 0:03, so 0:04 proves that the given 4.4 seconds are
  // used, shown as whole seconds.
  EXPECT_EQ(job_detail(state), (Pieces{"1.0 MiB / 4.0 MiB", "1.0 MiB/s", "0:04"}));
  // The speed stays at 1 MiB/s in the state; the pause alone removes it and the time from the
  // line.
  state.paused = true;
  EXPECT_EQ(job_detail(state), Pieces{"1.0 MiB / 4.0 MiB"});
  // The pause is lifted before the phase changes, so the missing speed below can only be due to
  // the phase.
  state.paused = false;
  state.progress.phase = TransferPhase::assembling;
  EXPECT_EQ(job_detail(state), Pieces{"1.0 MiB / 4.0 MiB"});
}

// After Verify & repair the line says what it mended; a refused move keeps the installed line
// under the refusal, in both languages.
TEST(GuiMainScreen, the_repair_and_a_refused_move_keep_their_own_lines) {
  // Stays installed through the whole test, so the refusal at the end has a version to show under
  // it.
  const ReleaseSummary installed = release("1.0.0", 3);
  const std::string error = "The folder is not empty: /games";
  ScreenState state;
  state.installed = &installed;
  state.verified = true;
  state.repaired = RepairSummary{2, 3 * 1024 * 1024};
  EXPECT_EQ(idle_line(state).text, "Repaired 2 files  ·  3.0 MiB downloaded");
  // A summary of zeros is still a summary: the line says that nothing needed repair, where an
  // absent one would give only "All game files verified".
  state.repaired = RepairSummary{};
  EXPECT_EQ(idle_line(state).text, "All game files verified. Nothing needed repair.");
  state.language = Language::german;
  EXPECT_EQ(idle_line(state).text, "Alle Spieldateien geprüft. Es musste nichts repariert werden.");

  state.verified = false;
  // The message is English and names a folder, but the line expected below is German and does not:
  // the headline is chosen by the kind, and the pointer only says that there is a failure.
  state.last_error = &error;
  state.last_error_kind = ErrorKind::not_empty;
  const IdleLine refused = idle_line(state);
  EXPECT_EQ(refused.kind, IdleLineKind::error);
  EXPECT_EQ(refused.text,
            "Der gewählte Ordner ist nicht leer. Wähle einen leeren Ordner für das Spiel.");
  // The second line is what sets a refused move apart from other errors, whose second line stays
  // empty.
  EXPECT_EQ(refused.below, "Installiert  ·  v1.0.0");
}

// The kind stays at its default, other, in each row, so the first row's wording comes from being
// offline with a game installed. The third row is offline too, but without a game it gets the
// general wording.
TEST(GuiMainScreen, idle_line_in_order_of_precedence) {
  const ReleaseSummary installed = release("1.0.0", 3);
  const ReleaseSummary latest = release("1.1.0", 3);
  const std::string error = "Update service returned 500";
  struct Case {
    const char* name;
    const std::string* error;
    bool offline;
    bool verified;
    const ReleaseSummary* installed;
    const ReleaseSummary* latest;
    IdleLineKind kind;
    std::string text;
  } cases[] = {
      {"unreachable with a game", &error, true, false, &installed, nullptr, IdleLineKind::error,
       "Update service unavailable. Your game is still installed."},
      {"other error", &error, false, false, &installed, &latest, IdleLineKind::error,
       "Something went wrong. View details"},
      {"error with nothing installed", &error, true, false, nullptr, nullptr, IdleLineKind::error,
       "Something went wrong. View details"},
      {"verified", nullptr, false, true, &installed, &latest, IdleLineKind::muted,
       "All game files verified"},
      {"installed", nullptr, false, false, &installed, &latest, IdleLineKind::muted,
       "Installed  ·  v1.0.0"},
      {"only latest", nullptr, false, false, nullptr, &latest, IdleLineKind::muted,
       "210.0 MiB download  ·  300.0 MiB on disk"},
      {"nothing", nullptr, false, false, nullptr, nullptr, IdleLineKind::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // update_available stays false, so a known latest release alone brings no update line; this
    // table compares only the kind and the first line.
    ScreenState state;
    state.last_error = c.error;
    state.offline = c.offline;
    state.verified = c.verified;
    state.installed = c.installed;
    state.latest = c.latest;
    const IdleLine line = idle_line(state);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.text, c.text);
  }
}

// The installed version moves to the second line here, where without maintenance it would be the
// first.
TEST(GuiMainScreen, maintenance_is_a_line_of_its_own_above_the_installed_version) {
  const ReleaseSummary installed = release("1.0.0", 3);
  const ServiceStatus maintenance{.players = 0, .groups = 0, .maintenance = true, .protocol = 3};
  ScreenState state;
  state.installed = &installed;
  state.status = &maintenance;
  IdleLine line = idle_line(state);
  EXPECT_EQ(line.kind, IdleLineKind::notice);
  EXPECT_EQ(line.text, "Multiplayer is down for maintenance. You can play offline meanwhile.");
  EXPECT_EQ(line.below, "Installed  ·  v1.0.0");
  state.language = Language::german;
  EXPECT_EQ(idle_line(state).text,
            "Der Mehrspielermodus wird gewartet. Offline spielen geht weiterhin.");
  // A failure says more.
  const std::string error = "Update service returned 500";
  // The status still reports maintenance, so the error kind shows that a failure is tested before
  // it.
  state.last_error = &error;
  EXPECT_EQ(idle_line(state).kind, IdleLineKind::error);
}

// The answer needs an error, the damaged kind and an installed game. The last three kinds of
// refusal each take one away; in the final row the kind says damaged, but without a message there
// is no failure to repair.
TEST(GuiMainScreen, error_details_offer_the_repair_only_for_damaged_installed_files) {
  const ReleaseSummary installed = release("1.0.0", 3);
  const std::string damaged = "Run Verify & repair: Damaged file: assets/course.txt";
  const std::string other = "Update service returned 404";
  struct Case {
    const char* name;
    const std::string* error;
    ErrorKind kind;
    const ReleaseSummary* installed;
    bool offered;
  } cases[] = {
      {"damaged files of the installed game", &damaged, ErrorKind::damaged, &installed, true},
      {"any other failure", &other, ErrorKind::other, &installed, false},
      {"a stop", &other, ErrorKind::stopped, &installed, false},
      {"nothing installed any more", &damaged, ErrorKind::damaged, nullptr, false},
      {"no error line", nullptr, ErrorKind::damaged, &installed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenState state;
    state.last_error = c.error;
    state.last_error_kind = c.kind;
    state.installed = c.installed;
    EXPECT_EQ(offers_repair(state), c.offered);
  }
}

TEST(GuiMainScreen, launcher_notice_takes_the_idle_line_after_an_error) {
  const ReleaseSummary installed = release("1.0.0", 3);
  const std::string error = "Update service returned 500";
  // Held in a local because the state keeps only a pointer to the text.
  const std::string notice = launcher_updated_line(Language::english, "2.0.0");
  ScreenState state;
  state.installed = &installed;
  // Would give the muted verified line by itself, so the notice below also shows that it comes
  // before a verification.
  state.verified = true;
  state.launcher_notice = &notice;
  EXPECT_EQ(idle_line(state).kind, IdleLineKind::notice);
  EXPECT_EQ(idle_line(state).text, "Launcher updated to version 2.0.0.");
  // Changes the kind only; the text remains the launcher's notice.
  state.launcher_notice_warns = true;
  EXPECT_EQ(idle_line(state).kind, IdleLineKind::warning);
  state.last_error = &error;
  EXPECT_EQ(idle_line(state).kind, IdleLineKind::error);
}

// The state gains one source after another, each taking over from the one before: the built-in
// notes, the installed release, then the latest.
TEST(GuiMainScreen, notes_come_from_latest_then_installed_then_built_in) {
  const ReleaseSummary installed = release("1.0.0", 3);
  const ReleaseSummary latest = release("1.1.0", 3);
  ScreenState state;
  // With an empty launcher_version this is the build's own version, so the number here has to
  // change together with the build's.
  EXPECT_EQ(notes_view(state).version, "1.9.0");
  EXPECT_EQ(notes_view(state).text, "Native Windows and Linux editions");
  // A launcher built to call itself another version (the self-update's test launcher) names
  // that one.
  state.launcher_version = "2.0.0";
  EXPECT_EQ(notes_view(state).version, "2.0.0");
  state.language = Language::german;
  EXPECT_EQ(notes_view(state).text, "Native Versionen für Windows und Linux");
  // launcher_version is still set, but it counts only while no release is known.
  state.installed = &installed;
  EXPECT_EQ(notes_view(state).text, "Hinweise 1.0.0");
  state.latest = &latest;
  state.language = Language::english;
  EXPECT_EQ(notes_view(state).version, "1.1.0");
  EXPECT_EQ(notes_view(state).text, "Notes 1.1.0");
}

}  // namespace
}  // namespace vendrel::gui
