/*
 * Keeps the window's wording in two constant tables, one per language, and builds the lines that
 * carry a version, a count, a size or a time. Some line functions fetch a table through texts()
 * and append to a fragment of it; others hold whole sentences and branch on the language, because
 * the word order differs. Byte counts are formatted by size_text and times by seconds_text,
 * neither of which depends on the language. For the progress display, progress_detail produces the
 * pieces and fit_on_lines arranges them by a width function from the caller. There is no mutable
 * state, so calls may come in any order.
 */
#include "gui/texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vendrel::gui {
namespace {

// The designated initializers must follow the declaration order of Texts, and a field left out
// here would compile as an empty view, so a new text needs an entry in both tables. Some entries
// are fragments that a function below completes: update_to ends in "v", and launcher_updated and
// launcher_from_package_manager end in a space, because the version is appended directly.
constexpr Texts english{
    .window_title = "Vendrel Launcher",
    .wordmark = "T O R V E L   C L U B",
    .settings = "Settings",
    .status_offline = "Offline",
    .status_maintenance = "Maintenance",
    .status_update_required = "Update required",
    .status_online = "Online",
    .player_one = "player",
    .player_many = "players",
    .group_one = "group",
    .group_many = "groups",
    .game_title = "Vendrel",
    .facts = "18 holes    /    2 courses    /    1–4 players",
    .course_name = "Dorari Ravada",
    .course_label = "ISLAND COURSE   01",
    .install = "Install",
    .play = "Play",
    .update = "Update",
    .try_again = "Try again",
    .play_offline = "Play offline",
    .installed = "Installed",
    .download = "download",
    .update_to = "Update to v",
    .on_disk = "on disk",
    .all_verified = "All game files verified",
    .error_line = "Something went wrong. View details",
    .service_unreachable = "Update service unavailable. Your game is still installed.",
    .maintenance_line = "Multiplayer is down for maintenance. You can play offline meanwhile.",
    .checking_for_updates = "Checking for updates…",
    .updating_launcher = "Updating launcher…",
    .removing_game = "Removing game…",
    .moving_game = "Moving game…",
    .verifying_game = "Verifying game…",
    .game_running = "Game running",
    .downloading = "Downloading Vendrel",
    .installing = "Installing game…",
    .verifying_files = "Verifying files…",
    .checking_files = "Checking files…",
    .paused = "Paused",
    .pause = "Pause",
    .resume = "Resume",
    .cancel_transfer = "Cancel",
    .cancel_transfer_hint = "Stop the download. What is downloaded is kept for next time.",
    .details = "Details",
    .whats_new = "WHAT’S NEW",
    .builtin_notes = "Native Windows and Linux editions",
    .release_notes = "Release notes",
    .read_all_releases = "Read all releases",
    .release_history = "Release history",
    .history_loading = "Loading the releases…",
    .history_failed = "The release history could not be loaded.",
    .history_empty = "No releases yet.",
    .install_title = "Install Vendrel",
    .install_text = "Vendrel will keep the game and launcher up to date whenever you open it.",
    .start_installation = "Start installation",
    .uninstall_title = "Uninstall Vendrel?",
    .uninstall_text =
        "Remove installed builds and cached downloads? Your saves and launcher "
        "will stay on this computer.",
    .uninstall_confirm = "Uninstall",
    .uninstall_entry = "Uninstall…",
    .move_entry = "Move…",
    .move_title = "Move Vendrel",
    .move_text =
        "Choose an empty folder. The game, its repair files and your saves move there; "
        "the old folder is removed once everything has arrived.",
    .move_folder = "New folder",
    .move_confirm = "Move",
    .cancel = "Cancel",
    .close = "Close",
    .check_again = "Check again",
    .game_folder = "Game folder",
    .folder_note = "including repair files",
    .browse = "Browse…",
    .bad_folder = "Choose an absolute folder path.",
    .download_limit = "Download limit",
    .unlimited = "Unlimited",
    .minimize_while_playing = "Minimize while playing",
    .verify_repair = "Verify & repair",
    .desktop_shortcut = "Desktop shortcut",
    .shortcut_created = "Shortcut created.",
    .shortcut_failed = "Could not create the desktop shortcut.",
    .picker_failed = "Could not open the folder picker. Type the folder instead.",
    .browser_failed = "Could not open the web browser.",
    .log_folder_failed = "Could not open the log folder.",
    .open_log_folder = "Open log folder",
    .check_for_updates = "Check for updates",
    .done = "Done",
    .launcher_updated = "Launcher updated to version ",
    .launcher_restored = "The launcher update failed. The previous version was restored.",
    .launcher_from_package_manager =
        "A newer launcher is available from the system's package manager: version ",
};

// Fragments must end as they do in the English table, since the same functions append to both. The
// wording may differ freely otherwise: player_one and player_many are the same word here, and an
// ellipsis that follows a whole word has a space before it.
constexpr Texts german{
    .window_title = "Vendrel Launcher",
    .wordmark = "T O R V E L   C L U B",
    .settings = "Einstellungen",
    .status_offline = "Offline",
    .status_maintenance = "Wartung",
    .status_update_required = "Update erforderlich",
    .status_online = "Online",
    .player_one = "Spieler",
    .player_many = "Spieler",
    .group_one = "Gruppe",
    .group_many = "Gruppen",
    .game_title = "Vendrel",
    .facts = "18 Löcher    /    2 Plätze    /    1–4 Spieler",
    .course_name = "Dorari Ravada",
    .course_label = "INSELPLATZ   01",
    .install = "Installieren",
    .play = "Spielen",
    .update = "Aktualisieren",
    .try_again = "Erneut versuchen",
    .play_offline = "Offline spielen",
    .installed = "Installiert",
    .download = "Download",
    .update_to = "Update auf v",
    .on_disk = "auf dem Datenträger",
    .all_verified = "Alle Spieldateien geprüft",
    .error_line = "Fehler aufgetreten. Details anzeigen",
    .service_unreachable = "Updates nicht erreichbar. Dein Spiel bleibt installiert.",
    .maintenance_line = "Der Mehrspielermodus wird gewartet. Offline spielen geht weiterhin.",
    .checking_for_updates = "Suche nach Updates …",
    .updating_launcher = "Launcher wird aktualisiert …",
    .removing_game = "Spiel wird entfernt …",
    .moving_game = "Spiel wird verschoben …",
    .verifying_game = "Spiel wird geprüft …",
    .game_running = "Spiel läuft",
    .downloading = "Vendrel wird geladen",
    .installing = "Spiel wird installiert …",
    .verifying_files = "Dateien werden geprüft …",
    .checking_files = "Dateien werden geprüft …",
    .paused = "Pausiert",
    .pause = "Anhalten",
    .resume = "Fortsetzen",
    .cancel_transfer = "Abbrechen",
    .cancel_transfer_hint = "Download beenden. Bereits Geladenes bleibt für das nächste Mal.",
    .details = "Details",
    .whats_new = "NEU IN VENDREL",
    .builtin_notes = "Native Versionen für Windows und Linux",
    .release_notes = "Versionshinweise",
    .read_all_releases = "Alle Versionen ansehen",
    .release_history = "Versionsverlauf",
    .history_loading = "Versionen werden geladen …",
    .history_failed = "Der Versionsverlauf ließ sich nicht laden.",
    .history_empty = "Noch keine Versionen.",
    .install_title = "Vendrel installieren",
    .install_text = "Beim Öffnen hält Vendrel automatisch das Spiel und den Launcher aktuell.",
    .start_installation = "Installation starten",
    .uninstall_title = "Vendrel entfernen?",
    .uninstall_text =
        "Installierte Versionen und Downloads entfernen? Spielstände und Launcher "
        "bleiben erhalten.",
    .uninstall_confirm = "Entfernen",
    .uninstall_entry = "Entfernen …",
    .move_entry = "Verschieben …",
    .move_title = "Vendrel verschieben",
    .move_text =
        "Wähle einen leeren Ordner. Das Spiel, seine Reparaturdateien und deine "
        "Spielstände ziehen dorthin um; der alte Ordner wird entfernt, sobald alles "
        "angekommen ist.",
    .move_folder = "Neuer Ordner",
    .move_confirm = "Verschieben",
    .cancel = "Abbrechen",
    .close = "Schließen",
    .check_again = "Erneut prüfen",
    .game_folder = "Spielordner",
    .folder_note = "inklusive Reparaturdateien",
    .browse = "Wählen …",
    .bad_folder = "Wähle einen vollständigen Ordnerpfad.",
    .download_limit = "Downloadlimit",
    .unlimited = "Unbegrenzt",
    .minimize_while_playing = "Beim Spielen minimieren",
    .verify_repair = "Prüfen und reparieren",
    .desktop_shortcut = "Desktop-Verknüpfung",
    .shortcut_created = "Verknüpfung erstellt.",
    .shortcut_failed = "Die Desktop-Verknüpfung konnte nicht erstellt werden.",
    .picker_failed = "Die Ordnerauswahl ließ sich nicht öffnen. Gib den Ordner stattdessen ein.",
    .browser_failed = "Der Webbrowser ließ sich nicht öffnen.",
    .log_folder_failed = "Der Protokollordner ließ sich nicht öffnen.",
    .open_log_folder = "Protokollordner öffnen",
    .check_for_updates = "Updates suchen",
    .done = "Fertig",
    .launcher_updated = "Launcher aktualisiert auf Version ",
    .launcher_restored =
        "Launcher-Update fehlgeschlagen. Die vorherige Version wurde wiederhergestellt.",
    .launcher_from_package_manager =
        "Ein neuerer Launcher ist über die Paketverwaltung des Systems erhältlich: Version ",
};

// Doubles, so that dividing a byte count by them keeps the fraction that one_decimal prints.
constexpr double mib = 1024.0 * 1024.0;
constexpr double gib = mib * 1024.0;

// printf rounds to the nearest tenth, so 12.390625 becomes "12.4". The decimal mark comes from the
// C locale and not from Language, so under the default "C" locale German lines show a point too.
std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// Only a count of exactly 1 takes the singular; 0 takes the plural form, as in "0 players". That
// one rule serves both languages, with the words supplied by the caller.
std::string count_with_word(std::uint64_t count, std::string_view one, std::string_view many) {
  std::string text = std::to_string(count);
  text += ' ';
  text += count == 1 ? one : many;
  return text;
}

}  // namespace

// The reference is to a constant with static storage, so it and the views in it stay valid for the
// whole run. Any value other than german yields English.
const Texts& texts(Language language) { return language == Language::german ? german : english; }

// The status word and the player words come from the same table, so a line cannot mix languages.
std::string online_status(Language language, std::uint64_t players) {
  const Texts& t = texts(language);
  std::string text(t.status_online);
  text += "  ·  ";
  text += count_with_word(players, t.player_one, t.player_many);
  return text;
}

std::string group_tooltip(Language language, std::uint64_t groups) {
  const Texts& t = texts(language);
  return count_with_word(groups, t.group_one, t.group_many);
}

// The "v" is added here because the installed entry is a bare word, unlike update_to, which
// carries its own.
std::string installed_line(Language language, std::string_view version) {
  std::string text(texts(language).installed);
  text += "  ·  v";
  text += version;
  return text;
}

// The space before the version belongs to the table entry; only the closing full stop is added
// here, so the entry must not end in one.
std::string launcher_updated_line(Language language, std::string_view version) {
  std::string text(texts(language).launcher_updated);
  text += version;
  text += '.';
  return text;
}

// Built like launcher_updated_line, with the same demand on its entry: a trailing space and no
// full stop.
std::string launcher_from_package_manager_line(Language language, std::string_view version) {
  std::string text(texts(language).launcher_from_package_manager);
  text += version;
  text += '.';
  return text;
}

// Both figures go through size_text, each choosing its own unit, so one line can read "67.5 MiB
// download  ·  2.0 GiB on disk".
std::string download_line(Language language, std::uint64_t download_bytes,
                          std::uint64_t disk_bytes) {
  const Texts& t = texts(language);
  std::string text = size_text(download_bytes);
  text += ' ';
  text += t.download;
  text += "  ·  ";
  text += size_text(disk_bytes);
  text += ' ';
  text += t.on_disk;
  return text;
}

namespace {

// A few bytes would read as "0.0 MiB", as if nothing were fetched.
std::string fetched_size_text(std::uint64_t bytes) {
  // Integer division gives 104857 bytes, just under a tenth of a MiB; from there on size_text
  // prints at least "0.1 MiB".
  constexpr std::uint64_t tenth_mib = 1024 * 1024 / 10;
  // Zero is kept out of the "<" form, so "0.0 MiB" appears only when nothing at all is fetched: 0
  // gives "0.0 MiB", 300 gives "< 0.1 MiB" and 104857 gives "0.1 MiB".
  return bytes > 0 && bytes < tenth_mib ? "< 0.1 MiB" : size_text(bytes);
}

}  // namespace

// The version is appended straight after the "v" that ends update_to, so it must be passed without
// one: "2.0.0" gives "Update to v2.0.0". The size uses fetched_size_text so that a tiny patch does
// not look like no download.
std::string update_line(Language language, std::string_view version, std::uint64_t download_bytes) {
  const Texts& t = texts(language);
  std::string text(t.update_to);
  text += version;
  text += "  ·  ";
  text += fetched_size_text(download_bytes);
  text += ' ';
  text += t.download;
  return text;
}

// These sentences stand here and not in Texts because the count falls in a different place in each
// language: "Repaired 3 files" against "3 Dateien repariert".
std::string repair_line(Language language, std::uint64_t files, std::uint64_t fetched_bytes) {
  const bool german = language == Language::german;
  // With no file mended the byte count is ignored, whatever its value.
  if (files == 0)
    return german ? "Alle Spieldateien geprüft. Es musste nichts repariert werden."
                  : "All game files verified. Nothing needed repair.";
  if (german)
    return count_with_word(files, "Datei", "Dateien") + " repariert  ·  " +
           fetched_size_text(fetched_bytes) + " geladen";
  return "Repaired " + count_with_word(files, "file", "files") + "  ·  " +
         fetched_size_text(fetched_bytes) + " downloaded";
}

// The leading space of each literal separates it from the size.
std::string free_space_line(Language language, std::uint64_t free_bytes) {
  return size_text(free_bytes) +
         (language == Language::german ? " frei auf diesem Laufwerk" : " free on this drive");
}

// Only words the message; it does not compare the two figures, so the caller decides when it
// applies. Each figure picks its own unit, as in 3.0 GiB needed against 512.0 MiB free.
std::string no_room_line(Language language, std::uint64_t needed_bytes, std::uint64_t free_bytes) {
  if (language == Language::german)
    return "Nicht genug Platz: Das Spiel braucht " + size_text(needed_bytes) + ", frei sind " +
           size_text(free_bytes) + " auf diesem Laufwerk.";
  return "Not enough room: the game needs " + size_text(needed_bytes) + ", " +
         size_text(free_bytes) + " are free on this drive.";
}

// The version is shown as given, with no "v" before it, unlike in installed_line.
std::string notes_heading(Language language, std::string_view version) {
  std::string text(texts(language).whats_new);
  text += "   /   ";
  text += version;
  return text;
}

// The unit is chosen from the exact value before rounding: 1023 MiB stays "1023.0 MiB" and 1024
// MiB becomes "1.0 GiB". GiB is the largest unit, so bigger sizes just grow in digits.
std::string size_text(std::uint64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (value < gib) return one_decimal(value / mib) + " MiB";
  return one_decimal(value / gib) + " GiB";
}

float progress_fraction(std::uint64_t done, std::uint64_t total) {
  // Tested before done >= total, because 0 of 0 would otherwise count as finished and fill the
  // bar.
  if (total == 0) return 0.0f;
  if (done >= total) return 1.0f;
  // Divided as doubles and only then narrowed. The narrowing can round a nearly finished transfer
  // up to 1.0f, for instance 999999999 of 1000000000, so take the strict sense of "finished" from
  // percent_text.
  return static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
}

std::string percent_text(std::uint64_t done, std::uint64_t total) {
  // Rounded down, so "100%" means finished: 999 of 1000 is still 99%.
  std::uint64_t percent = 0;
  // More done than expected is held at 100. A total of 0 fails both conditions and leaves 0, which
  // also keeps the division below away from a zero divisor.
  if (total > 0 && done >= total) {
    percent = 100;
  } else if (total > 0) {
    // Multiplying by 100 first keeps the arithmetic in integers, and 128 bits hold the product
    // where 64 would overflow once done passes about 1.8e17. As done is below total here, the
    // truncated result is at most 99.
    percent = static_cast<std::uint64_t>(static_cast<unsigned __int128>(done) * 100 / total);
  }
  return std::to_string(percent) + "%";
}

// Without a positive speed there is nothing to divide by, and the result is "0:00".
// progress_detail calls this only with a speed above zero. Example: 247 MiB at 1 MiB/s is 247 s,
// shown as "4:07".
std::string remaining_text(std::uint64_t remaining_bytes, double bytes_per_second) {
  if (bytes_per_second <= 0) return seconds_text(0);
  return seconds_text(static_cast<double>(remaining_bytes) / bytes_per_second);
}

std::string seconds_text(double seconds) {
  // Negative input is clamped first, because converting a negative double to an unsigned type is
  // undefined. With 0.0 as the first argument, std::max also returns 0 for a NaN. std::round takes
  // halves away from zero, so 1.5 s becomes 2.
  const auto whole = static_cast<std::uint64_t>(std::round(std::max(0.0, seconds)));
  char buffer[48];
  // Minutes are not carried into hours: 3725 s prints as "62:05". The casts match %llu on
  // platforms where std::uint64_t is unsigned long.
  std::snprintf(buffer, sizeof buffer, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                static_cast<unsigned long long>(whole % 60));
  return buffer;
}

// Returns one piece without a usable speed and three with one, left unjoined so that fit_on_lines
// can break between them.
std::vector<std::string> progress_detail(std::uint64_t done, std::uint64_t total,
                                         std::optional<double> download_speed,
                                         std::optional<double> seconds_left) {
  std::vector<std::string> pieces{size_text(done) + " / " + size_text(total)};
  // A missing speed and a speed of zero are treated alike, and seconds_left is then ignored too,
  // since the time is shown only beside a speed.
  if (download_speed && *download_speed > 0) {
    pieces.push_back(one_decimal(*download_speed / mib) + " MiB/s");
    // The caller's estimate wins over the computed one. The total > done test guards the unsigned
    // subtraction, which would wrap to a huge number if done overtook total. With 10 of 100 MiB
    // done at 2 MiB/s, 90 / 2 gives "0:45".
    pieces.push_back(seconds_left
                         ? seconds_text(*seconds_left)
                         : remaining_text(total > done ? total - done : 0, *download_speed));
  }
  return pieces;
}

// Fills lines greedily in the order given: each piece joins the current line if the result still
// fits, and otherwise closes that line. Pieces are never reordered or split.
std::string fit_on_lines(const std::vector<std::string>& pieces, std::string_view separator,
                         float width, const std::function<float(std::string_view)>& measure) {
  std::string text;
  std::string line;
  for (const std::string& piece : pieces) {
    // An empty line means that nothing has been placed yet. The first piece is taken without
    // measuring, which is why one wider than the width still appears whole.
    if (line.empty()) {
      line = piece;
      continue;
    }
    // Built as a copy, so that line is still intact if the longer version does not fit. The joined
    // text is measured as a whole, separator included, and a width exactly equal to the limit
    // fits.
    std::string longer = line;
    longer += separator;
    longer += piece;
    if (measure(longer) <= width) {
      line = std::move(longer);
    } else {
      // The newline takes the place of the separator, which was only ever added to the rejected
      // copy.
      text += line;
      text += '\n';
      line = piece;
    }
  }
  // The last line is still pending after the loop and gets no newline. With no pieces both strings
  // are empty, and so is the result.
  return text + line;
}

// A limit of 0 stands for no limit. The value is already in whole MiB per second, so it is printed
// directly and not passed through size_text.
std::string speed_limit_label(Language language, std::uint64_t limit_mib) {
  if (limit_mib == 0) return std::string(texts(language).unlimited);
  return std::to_string(limit_mib) + " MiB/s";
}

}  // namespace vendrel::gui
