// The modal dialogs over the dimmed main screen and what they hold between frames: which one
// is open, the game-folder text being edited, and the answers of the desktop calls they make
// off the window thread (the folder picker, the free space, the shortcut, the browser).
// Window thread only, between the toolkit's NewFrame and Render.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/engine.h"
#include "gui/accessible_list.h"
#include "gui/background.h"
#include "gui/screen_state.h"
#include "gui/window_fonts.h"

namespace vendrel::gui {

enum class Dialog : unsigned char {
  none = 0,
  settings = 1,
  uninstall = 2,
  error_details = 3,
  install_welcome = 4,
  release_notes = 5,
  move_game = 6,
  release_history = 7,
};

// Which folder a folder row edits: the library of a game not yet installed, or where an
// installed one is to move.
enum class FolderRow : unsigned char { library, move_target };

class Dialogs {
 public:
  // Draws with `fonts` and describes what it draws in `access`.
  Dialogs(Engine& engine, AccessibleList& access, const WindowFonts& fonts);

  Dialog shown() const { return dialog_; }
  void open(Dialog dialog);

  // Picks up what the desktop calls answered since the last frame.
  void collect_answers();

  // The open dialog, described for screen readers alone; with none open, what an unconfirmed
  // edit left is dropped. After the main screen.
  void frame(const ScreenState& state);

  // A desktop call that must not see the launcher replace itself is under way.
  bool desktop_busy() const { return folder_picker_.running() || shortcut_.running(); }

  // The texts of the dialogs whose characters come from outside (the folder, the system's
  // errors), for the faces.
  void add_shown_texts(std::vector<std::string_view>& shown) const;

 private:
  friend struct AppTestAccess;

  // The engine saves them off this thread; a failure lands in its error line.
  void change_settings(Settings settings) { (void)engine_.change_settings(std::move(settings)); }
  void close_popup();
  // A button that closes the dialog, read by screen readers as `name`.
  void close_button(std::string_view id, std::string_view label, std::string_view name);
  void draw(const ScreenState& state);
  void draw_settings(const ScreenState& state);
  void draw_install_welcome(const ScreenState& state);
  void draw_uninstall(const ScreenState& state);
  void draw_error_details(const ScreenState& state);
  void draw_release_notes(const ScreenState& state);
  void draw_move(const ScreenState& state);
  void draw_release_history(const ScreenState& state);
  void draw_folder_row(const ScreenState& state, FolderRow row = FolderRow::library);
  // Under a folder row: the free space there, and a warning when the game (of `needed_bytes`,
  // when known) would not fit.
  void draw_free_space(const ScreenState& state, std::optional<std::uint64_t> needed_bytes);
  void draw_failure(std::string_view id, std::string_view sentence, const std::string& cause);
  // Applies the folder text as "Done" does; false keeps the dialog open with the error shown.
  bool apply_folder_text();

  Engine& engine_;
  AccessibleList& access_;
  const WindowFonts& fonts_;

  Dialog dialog_ = Dialog::none;
  bool just_opened_ = false;
  bool popup_above_ = false;  // a drop-down of the dialog was open at the last frame's end
  std::string folder_text_;
  bool folder_error_ = false;
  std::optional<std::string> picker_error_;  // the folder picker could not open
  Background<Result<std::optional<std::filesystem::path>>> folder_picker_;
  // The free space of the volume that would hold the game folder text of the install dialog,
  // asked off this thread whenever the text changes; for which text it was asked and answered.
  struct FreeSpace {
    std::string folder_text;
    std::optional<std::uint64_t> bytes;
  };
  Background<FreeSpace> free_space_;
  std::optional<std::string> free_space_asked_;
  std::optional<FreeSpace> free_space_known_;
  Background<Status> shortcut_;
  Background<Status> browser_;
  // "Read all releases" could not open the browser: shown in the release notes dialog, where
  // the player clicked, until that dialog closes.
  std::optional<std::string> browser_error_;
  Background<Status> log_folder_;
  // "Open log folder" failed: shown in the error details until they close.
  std::optional<std::string> log_folder_error_;
  // Empty once the shortcut is made, else the error's text.
  std::optional<std::string> shortcut_line_;
  bool shortcut_failed_ = false;
};

}  // namespace vendrel::gui
