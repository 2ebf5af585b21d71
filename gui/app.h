// The application object: owns the engine and everything the window shows, and draws one
// frame at a time. Window thread only. Knows nothing of the windowing system: the frame
// loop (window.cpp) feeds it input, calls frame() between the toolkit's NewFrame and Render, and
// carries out the requests frame() returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui/imgui.h>

#include "art/image.h"
#include "engine/engine.h"
#include "gui/accessible_list.h"
#include "gui/background.h"
#include "gui/glyph_set.h"
#include "gui/screen_state.h"
#include "gui/theme.h"
#include "gui/window_rules.h"
#include "shell/entry.h"

namespace vendrel::gui {

enum class Dialog : unsigned char {
  none = 0,
  settings = 1,
  uninstall = 2,
  error_details = 3,
  install_welcome = 4,
  release_notes = 5,
};

struct FrameInput {
  bool close_requested = false;  // the player closed the window since the last frame
  // The controls a screen reader asked to press since the last frame, by their ids.
  std::vector<std::string> reader_presses;
};

struct FrameRequests {
  bool close = false;
  bool minimise = false;
  bool restore = false;
  std::chrono::milliseconds repaint_after{500};
  platform::TaskbarProgress taskbar;  // what the task bar's button shows
};

// Turns a decoded image into a texture of the backend: linear filtering both ways, clamped to
// the edge.
using TextureUpload = std::function<ImTextureID(const art::Image& image)>;

class App {
 public:
  // Steps after the window exists: fonts, style, the cover texture, the folder text, and the
  // start-up check. A cover that does not decode stops with "Vendrel cover".
  [[nodiscard]] static Result<std::unique_ptr<App>> create(WindowStart& start,
                                                           const TextureUpload& upload);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Fonts installed by create(); the backend builds the atlas texture from them.
  const Fonts& fonts() const { return fonts_; }

  // Texts with characters the faces lacked have come (release notes in another script, an
  // error message of the system, a folder name), and an atlas that holds them is ready. The
  // backend then, between two frames, drops its font texture, calls install_ready_fonts() and
  // uploads the toolkit's new atlas.
  bool fonts_ready() const { return font_build_.ready(); }
  void install_ready_fonts();

  FrameRequests frame(const FrameInput& input);

  // What the last frame showed, as a screen reader reads it: the main screen's controls and
  // lines, or, while a dialog is open, the dialog alone (the screen behind takes no input).
  const std::vector<platform::AccessibleItem>& accessible_items() const { return access_.items(); }

  // Written by the backend when the window system minimises or restores the window.
  void set_minimised(bool minimised) { window_minimised_ = minimised; }

  // The window is closing: the engine's threads are stopped and waited for; a thread that does
  // not end is the failure the entry routine shows.
  [[nodiscard]] Status close() { return engine_->shut_down(); }

 private:
  // Tests drive frames without a window and look at the dialog state.
  friend struct AppTestAccess;
  App(std::unique_ptr<Engine> engine, LauncherReplaced updated,
      std::optional<LauncherNotice> notice = std::nullopt, LauncherSelf launcher = {});

  ScreenState screen_state() const;
  Language language() const { return language_for(engine_->settings().german); }
  // The engine saves them off this thread; a failure lands in its error line.
  void change_settings(Settings settings) { (void)engine_->change_settings(std::move(settings)); }

  void draw_main_screen(const ScreenState& state);
  void draw_header(const ScreenState& state, const struct MainLayout& layout);
  void draw_status_block(const ScreenState& state, const struct MainLayout& layout);
  void draw_notes_teaser(const ScreenState& state, const struct MainLayout& layout);
  void open_dialog(Dialog dialog);
  void close_dialog_popup();
  void draw_dialog(const ScreenState& state);
  void draw_settings(const ScreenState& state);
  void draw_install_welcome(const ScreenState& state);
  void draw_uninstall(const ScreenState& state);
  void draw_error_details(const ScreenState& state);
  void draw_release_notes(const ScreenState& state);
  void draw_folder_row(const ScreenState& state);
  // Under the install dialog's folder row: the free space there, and a warning when the game
  // would not fit.
  void draw_free_space(const ScreenState& state);
  void draw_failure(std::string_view id, std::string_view sentence, const std::string& cause);
  // Applies the folder text as "Done" does; false keeps the dialog open with the error shown.
  bool apply_folder_text();
  void collect_background_answers();
  // The widget submitted last, described for screen readers; a text has nothing to press.
  void note_widget(std::string id, platform::AccessibleRole role, std::string_view name);
  void note_text(std::string id, Rect bounds, std::string_view text);
  // The first press a screen reader asked for whose control the last frame showed.
  void press_for_reader(std::vector<std::string> asked);
  // Adds the characters of the texts the window may show that changed since the last frame;
  // whether the faces lack any of them.
  bool note_texts(const ScreenState& state);
  void rebuild_fonts_if_needed();
  // The self-update's part of a frame: the notice of the first frame, the report of a healthy
  // start, and the hand-off to a staged launcher once nothing else runs.
  void self_update_frame();

  std::unique_ptr<Engine> engine_;
  Fonts fonts_;
  GlyphSet glyphs_;
  // The range list of the first atlas, which the backend builds, and the texts whose characters
  // are in glyphs_.
  std::unique_ptr<std::vector<ImWchar>> glyph_ranges_;
  std::vector<std::string> noted_texts_;
  bool glyphs_grew_ = false;  // since the atlas now installed or being built was asked for
  Background<BuiltFonts> font_build_;
  ImTextureID cover_ = nullptr;
  int cover_width_ = 0;
  int cover_height_ = 0;
  std::string folder_text_;
  bool folder_error_ = false;
  std::optional<std::string> picker_error_;  // the folder picker could not open
  Dialog dialog_ = Dialog::none;
  bool dialog_just_opened_ = false;
  bool popup_above_dialog_ = false;  // a drop-down of the dialog was open at the last frame's end
  bool window_minimised_ = false;
  bool minimised_for_game_ = false;
  LauncherReplaced updated_ = LauncherReplaced::no;
  std::optional<LauncherNotice> notice_;  // shown from the first frame on
  std::string notice_text_;               // notice_ in the current language
  // Since when notice_ stands on the idle screen.
  std::optional<std::chrono::steady_clock::time_point> notice_seen_since_;
  // The engine's count of started jobs when the notice was first seen on an idle screen.
  std::uint64_t jobs_when_notice_seen_ = 0;
  LauncherSelf launcher_;
  int frames_ = 0;
  Background<Status> started_report_;
  AccessibleList access_;
  std::deque<std::string> reader_presses_;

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
