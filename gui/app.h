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
#include <span>
#include <string>
#include <vector>

#include <imgui/imgui.h>

#include "art/image.h"
#include "engine/engine.h"
#include "gui/accessible_list.h"
#include "gui/dialogs.h"
#include "gui/launcher_notice.h"
#include "gui/screen_state.h"
#include "gui/theme.h"
#include "gui/window_rules.h"
#include "shell/entry.h"

namespace vendrel::gui {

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
  const Fonts& fonts() const { return fonts_.fonts(); }

  // Texts with characters the faces lacked have come (release notes in another script, an
  // error message of the system, a folder name), and an atlas that holds them is ready. The
  // backend then, between two frames, drops its font texture, calls install_ready_fonts() and
  // uploads the toolkit's new atlas.
  bool fonts_ready() const { return fonts_.ready(); }
  void install_ready_fonts() { fonts_.install_ready(); }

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
      std::optional<LauncherNotice> notice = std::nullopt);

  ScreenState screen_state() const;
  Language language() const { return language_for(engine_->settings().german); }

  void draw_main_screen(const ScreenState& state);
  void draw_header(const ScreenState& state, const struct MainLayout& layout);
  void draw_status_block(const ScreenState& state, const struct MainLayout& layout);
  void draw_notes_teaser(const ScreenState& state, const struct MainLayout& layout);
  void note_text(std::string id, Rect bounds, std::string_view text);
  // The first press a screen reader asked for whose control the last frame showed.
  void press_for_reader(std::vector<std::string> asked);
  // Calls `use` with the texts the window may show whose characters the faces may lack, in a
  // steady order.
  void with_shown_texts(const ScreenState& state,
                        const std::function<void(std::span<const std::string_view>)>& use) const;
  // The self-update's part of a frame: the notice, the report of a healthy start, and the
  // hand-off to a staged launcher once nothing else runs.
  void self_update_frame();

  std::unique_ptr<Engine> engine_;
  WindowFonts fonts_;
  ImTextureID cover_ = nullptr;
  int cover_width_ = 0;
  int cover_height_ = 0;
  AccessibleList access_;
  std::deque<std::string> reader_presses_;
  Dialogs dialogs_;
  LauncherNoticeState notice_;
  bool window_minimised_ = false;
  bool minimised_for_game_ = false;
};

}  // namespace vendrel::gui
