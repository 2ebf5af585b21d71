// Every text the window shows, in English and German, as fixed literals. The language is
// chosen from the settings each frame, so a switch shows on the next frame everywhere.
// The composite lines below are pure functions of their numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrel::gui {

enum class Language : unsigned char { english, german };

inline Language language_for(bool german) { return german ? Language::german : Language::english; }

struct Texts {
  std::string_view window_title;
  std::string_view wordmark;
  std::string_view settings;  // header button and settings dialog title
  std::string_view status_offline;
  std::string_view status_maintenance;
  std::string_view status_update_required;
  std::string_view status_online;
  std::string_view player_one;
  std::string_view player_many;
  std::string_view group_one;
  std::string_view group_many;
  std::string_view game_title;
  std::string_view facts;
  std::string_view course_name;
  std::string_view course_label;
  std::string_view install;
  std::string_view play;
  std::string_view update;
  std::string_view try_again;
  std::string_view play_offline;
  std::string_view installed;
  std::string_view download;
  std::string_view update_to;  // before the offered update's version
  std::string_view on_disk;
  std::string_view all_verified;
  std::string_view error_line;
  std::string_view service_unreachable;
  std::string_view maintenance_line;  // under the buttons while the service is in maintenance
  std::string_view checking_for_updates;
  std::string_view updating_launcher;
  std::string_view removing_game;
  std::string_view moving_game;
  std::string_view verifying_game;
  std::string_view game_running;
  std::string_view downloading;
  std::string_view installing;
  std::string_view verifying_files;
  std::string_view checking_files;
  std::string_view paused;
  std::string_view pause;
  std::string_view resume;
  std::string_view cancel_transfer;       // the button beside pause
  std::string_view cancel_transfer_hint;  // its tooltip
  std::string_view details;
  std::string_view whats_new;
  std::string_view builtin_notes;
  std::string_view release_notes;
  std::string_view read_all_releases;
  std::string_view release_history;  // the dialog of every version's notes, and its button
  std::string_view history_loading;
  std::string_view history_failed;
  std::string_view history_empty;
  std::string_view install_title;
  std::string_view install_text;
  std::string_view start_installation;
  std::string_view uninstall_title;
  std::string_view uninstall_text;
  std::string_view uninstall_confirm;
  std::string_view uninstall_entry;
  std::string_view move_entry;  // beside the game folder, once a game is installed
  std::string_view move_title;
  std::string_view move_text;
  std::string_view move_folder;  // the label of the new folder's field
  std::string_view move_confirm;
  std::string_view cancel;
  std::string_view close;
  std::string_view check_again;
  std::string_view game_folder;
  std::string_view folder_note;
  std::string_view browse;
  std::string_view bad_folder;
  std::string_view download_limit;
  std::string_view unlimited;
  std::string_view minimize_while_playing;
  std::string_view verify_repair;
  std::string_view desktop_shortcut;
  std::string_view shortcut_created;
  // A call to the desktop that failed; the system's own words follow under it.
  std::string_view shortcut_failed;
  std::string_view picker_failed;
  std::string_view browser_failed;
  std::string_view log_folder_failed;
  // Beside the error details: the folder of the launcher's log, for a player asked to send it.
  std::string_view open_log_folder;
  std::string_view check_for_updates;
  std::string_view done;
  // After a self-update: the launcher now runs a new version (the composite line below), or
  // the new one did not start and the one before it is back.
  std::string_view launcher_updated;
  std::string_view launcher_restored;
  // A launcher installed by the system's package manager does not replace itself: the
  // composite line below tells of a newer one.
  std::string_view launcher_from_package_manager;
};

const Texts& texts(Language language);

// "Online  ·  3 players"
std::string online_status(Language language, std::uint64_t players);
// "2 groups"
std::string group_tooltip(Language language, std::uint64_t groups);
// "Installed  ·  v1.2.0"
std::string installed_line(Language language, std::string_view version);
// "Launcher updated to version 2.0.0."
std::string launcher_updated_line(Language language, std::string_view version);
// "A newer launcher is available from the system's package manager: version 2.0.0."
std::string launcher_from_package_manager_line(Language language, std::string_view version);
// What an install fetches and what it writes: "67.5 MiB download  ·  96.5 MiB on disk"
std::string download_line(Language language, std::uint64_t download_bytes,
                          std::uint64_t disk_bytes);
// The update offered under the installed version: "Update to v1.3.0  ·  12.5 MiB download"
std::string update_line(Language language, std::string_view version, std::uint64_t download_bytes);
// What a Verify & repair mended: "Repaired 3 files  ·  12.4 MiB downloaded"; with nothing
// mended, "All game files verified. Nothing needed repair."
std::string repair_line(Language language, std::uint64_t files, std::uint64_t fetched_bytes);
// Under the install dialog's folder: "12.5 GiB free on this drive"
std::string free_space_line(Language language, std::uint64_t free_bytes);
// The game would not fit there: "Not enough room: the game needs 3.5 GiB, 1.2 GiB are free on
// this drive."
std::string no_room_line(Language language, std::uint64_t needed_bytes, std::uint64_t free_bytes);
// "WHAT’S NEW   /   1.2.0"
std::string notes_heading(Language language, std::string_view version);

// One decimal in binary units: below 1 GiB in MiB ("12.5 MiB"), else in GiB ("1.2 GiB").
std::string size_text(std::uint64_t bytes);
// done ÷ total rounded down, without decimals, and "%": "100%" only when done reaches the
// total; "0%" when the total is 0.
std::string percent_text(std::uint64_t done, std::uint64_t total);
// The fraction done ÷ total for the bar, 0 when the total is 0, at most 1.
float progress_fraction(std::uint64_t done, std::uint64_t total);
// round(remaining ÷ speed) seconds as minutes, ":" and two-digit seconds ("4:07").
std::string remaining_text(std::uint64_t remaining_bytes, double bytes_per_second);
// Whole seconds as minutes, ":" and two-digit seconds, rounded to the nearest second.
std::string seconds_text(double seconds);
// The figures of the line under the progress bar: "done / total", and with a download speed
// "S MiB/s" and the time left "m:ss": the transfer's own steady estimate where it has one,
// else remaining ÷ speed.
std::vector<std::string> progress_detail(std::uint64_t done, std::uint64_t total,
                                         std::optional<double> download_speed,
                                         std::optional<double> seconds_left = std::nullopt);
inline constexpr std::string_view detail_separator = "    ·    ";
// The pieces on as few lines as fit in `width` (as `measure` gives a text's width): joined by
// `separator` on a line, and a piece that would overrun the line starts the next one, so no
// line starts or ends with the separator. A piece wider than the width stays whole.
std::string fit_on_lines(const std::vector<std::string>& pieces, std::string_view separator,
                         float width, const std::function<float(std::string_view)>& measure);
// "5 MiB/s", or the no-limit word for 0.
std::string speed_limit_label(Language language, std::uint64_t limit_mib);

}  // namespace vendrel::gui
