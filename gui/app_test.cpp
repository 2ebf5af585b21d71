// The App's frames without a window: a toolkit context with a display size, simulated input,
// and a real engine over a data folder in a temporary folder.
#include "gui/app.h"

#include <gtest/gtest.h>
#include <imgui/imgui.h>
#include <imgui/imgui_internal.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/accessibility.h"
#include "gui/layout.h"
#include "platform/lock.h"
#include "platform/path_text.h"
#include "testing/test_folder.h"
#include "testing/wait_until.h"

namespace vendrel::gui {

struct AppTestAccess {
  static Dialog& dialog(App& app) { return app.dialogs_.dialog_; }
  static std::string& folder_text(App& app) { return app.dialogs_.folder_text_; }
  static bool folder_error(App& app) { return app.dialogs_.folder_error_; }
  static Engine& engine(App& app) { return *app.engine_; }
  static bool apply_folder_text(App& app) { return app.dialogs_.apply_folder_text(); }
  static void open_dialog(App& app, Dialog dialog) { app.dialogs_.open(dialog); }
  static const std::optional<std::string>& browser_error(App& app) {
    return app.dialogs_.browser_error_;
  }
  static const Fonts& fonts(App& app) { return app.fonts_.fonts(); }
  static bool building_fonts(App& app) { return app.fonts_.building(); }
  static bool has_notice(App& app) { return app.notice_.text() != nullptr; }
};

namespace {

using Access = AppTestAccess;

class AppFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1024, 640);
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.KeyMap[ImGuiKey_Escape] = key_escape;
    io.KeyMap[ImGuiKey_Tab] = key_tab;
    io.KeyMap[ImGuiKey_Enter] = key_enter;
    io.KeyMap[ImGuiKey_Space] = key_space;
    io.KeyMap[ImGuiKey_DownArrow] = key_down;
    std::filesystem::create_directories(folder_.path() / "data");
    auto lock = platform::lock_file(folder_.path() / "data" / ".lock");
    ASSERT_TRUE(lock) << lock.error().text();
    lock_ = std::move(*lock);
    Settings settings;
    settings.library = folder_.path() / "library";
    start_.emplace(
        WindowStart{folder_.path() / "data", settings, lock_, LauncherReplaced::no, {}, {}});
    ASSERT_NO_FATAL_FAILURE(open_app());
    frame();
  }

  // An App over start_, with its fonts built as the backend builds them.
  void open_app() {
    auto app =
        App::create(*start_, [](const art::Image&) { return reinterpret_cast<ImTextureID>(1); });
    ASSERT_TRUE(app) << app.error().text();
    app_ = std::move(*app);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  }

  void TearDown() override {
    app_.reset();
    ImGui::DestroyContext();
  }

  void frame() {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    (void)app_->frame({});
    ImGui::Render();
  }

  // Frames until `done` holds or a minute has passed; false on time-out.
  template <class Done>
  bool frames_until(Done done) {
    return testing::wait_until(done, [&] { frame(); });
  }

  // settings.json as the engine's writer left it, once it holds `text`.
  bool saved_with(std::string_view text) {
    return frames_until(
        [&] { return folder_.read("data/settings.json").find(text) != std::string::npos; });
  }

  void click(Vec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(at.x, at.y);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    frame();
  }

  enum class Shift : bool { no, yes };

  // One key struck: down for a frame, then up.
  void press(int key, Shift shift = Shift::no) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift == Shift::yes;
    io.KeysDown[key] = true;
    frame();
    io.KeysDown[key] = false;
    frame();
    io.KeyShift = false;
    frame();
  }

  // A frame that takes in the presses a screen reader asked for, then frames until every press
  // has had its frame.
  void reader_presses(std::vector<std::string> ids) {
    FrameInput input;
    input.reader_presses = std::move(ids);
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    FrameRequests requests = app_->frame(input);
    ImGui::Render();
    while (requests.repaint_after.count() == 0) {
      ImGui::NewFrame();
      requests = app_->frame({});
      ImGui::Render();
    }
    frame();
    frame();
  }

  const platform::AccessibleItem* item(std::string_view id) const {
    for (const platform::AccessibleItem& i : app_->accessible_items())
      if (i.id == id) return &i;
    return nullptr;
  }

  // The idle main screen, once the start-up check has answered.
  bool main_screen_idle() {
    return frames_until([&] {
      return item("main-button") != nullptr && Access::engine(*app_).activity() == Activity::idle;
    });
  }

  static constexpr int key_escape = 27;
  static constexpr int key_tab = 9;
  static constexpr int key_enter = 13;
  static constexpr int key_space = 32;
  static constexpr int key_down = 40;

  bool settings_saved() const {
    return std::filesystem::exists(folder_.path() / "data" / "settings.json");
  }

  testing::TestFolder folder_;
  platform::FileLock lock_;
  std::optional<WindowStart> start_;
  std::unique_ptr<App> app_;
};

TEST_F(AppFrames, relative_game_folder_is_refused_and_nothing_saved) {
  Access::open_dialog(*app_, Dialog::settings);
  frame();
  Access::folder_text(*app_) = "Games";
  EXPECT_FALSE(Access::apply_folder_text(*app_));
  EXPECT_TRUE(Access::folder_error(*app_));
  frame();
  EXPECT_EQ(Access::dialog(*app_), Dialog::settings);
  EXPECT_EQ(Access::engine(*app_).settings().library, folder_.path() / "library");
  EXPECT_FALSE(settings_saved());
}

TEST_F(AppFrames, absolute_game_folder_is_saved) {
  Access::open_dialog(*app_, Dialog::settings);
  frame();
  const auto other = folder_.path() / "other games";
  Access::folder_text(*app_) = path_text(other);
  EXPECT_TRUE(Access::apply_folder_text(*app_));
  EXPECT_EQ(Access::engine(*app_).settings().library, other);
  EXPECT_TRUE(saved_with("other games"));
}

TEST_F(AppFrames, closing_without_done_drops_the_edited_folder) {
  Access::open_dialog(*app_, Dialog::settings);
  frame();
  Access::folder_text(*app_) = "/somewhere/else";
  Access::dialog(*app_) = Dialog::none;
  frame();
  EXPECT_EQ(Access::folder_text(*app_), path_text(folder_.path() / "library"));
  EXPECT_FALSE(settings_saved());
  // The main screen takes input again.
  click(main_layout({0, 0, 1024, 640}).settings_button.centre());
  EXPECT_EQ(Access::dialog(*app_), Dialog::settings);
}

TEST_F(AppFrames, opening_a_dialog_replaces_the_open_one) {
  Access::open_dialog(*app_, Dialog::settings);
  frame();
  frame();
  Access::open_dialog(*app_, Dialog::release_notes);
  frame();
  frame();
  EXPECT_EQ(Access::dialog(*app_), Dialog::release_notes);
}

TEST_F(AppFrames, escape_and_a_backdrop_click_close_the_dialog) {
  Access::open_dialog(*app_, Dialog::release_notes);
  frame();
  frame();
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[key_escape] = true;
  frame();
  io.KeysDown[key_escape] = false;
  frame();
  EXPECT_EQ(Access::dialog(*app_), Dialog::none);

  Access::open_dialog(*app_, Dialog::uninstall);
  frame();
  frame();
  click({20, 300});
  EXPECT_EQ(Access::dialog(*app_), Dialog::none);
}

TEST_F(AppFrames, language_switch_sets_german_and_saves) {
  const MainLayout layout = main_layout({0, 0, 1024, 640});
  click(layout.language_de.centre());
  EXPECT_TRUE(Access::engine(*app_).settings().german);
  EXPECT_TRUE(saved_with("\"german\": true"));
  click(layout.language_en.centre());
  EXPECT_FALSE(Access::engine(*app_).settings().german);
  EXPECT_TRUE(saved_with("\"german\": false"));
}

TEST_F(AppFrames, settings_button_opens_the_settings) {
  const MainLayout layout = main_layout({0, 0, 1024, 640});
  click(layout.settings_button.centre());
  EXPECT_EQ(Access::dialog(*app_), Dialog::settings);
}

TEST_F(AppFrames, tab_and_shift_tab_reach_the_hit_areas_and_enter_activates_them) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, Shift>> keys;
    Dialog dialog;
    bool german;
  };
  const std::vector<Case> cases = {
      {"the first Tab reaches the settings button",
       {{key_tab, Shift::no}, {key_enter, Shift::no}},
       Dialog::settings,
       false},
      {"Tab walks on to EN and DE",
       {{key_tab, Shift::no}, {key_tab, Shift::no}, {key_tab, Shift::no}, {key_space, Shift::no}},
       Dialog::none,
       true},
      {"Shift+Tab goes back from DE to EN",
       {{key_tab, Shift::no},
        {key_tab, Shift::no},
        {key_tab, Shift::no},
        {key_tab, Shift::yes},
        {key_enter, Shift::no}},
       Dialog::none,
       false},
      {"Shift+Tab with nothing focused reaches the last one, the release notes",
       {{key_tab, Shift::yes}, {key_enter, Shift::no}},
       Dialog::release_notes,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no widget focused, on the main screen.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    g.NavId = 0;
    g.NavDisableHighlight = true;
    for (const auto& [key, shift] : c.keys) press(key, shift);
    EXPECT_EQ(Access::dialog(*app_), c.dialog);
    EXPECT_EQ(Access::engine(*app_).settings().german, c.german);
    Access::dialog(*app_) = Dialog::none;
    frame();
    frame();
  }
}

TEST_F(AppFrames, shift_tab_in_a_dialog_reaches_its_last_button) {
  Access::open_dialog(*app_, Dialog::settings);
  frame();
  frame();
  // From the start of the dialog, Shift+Tab wraps round to its last button, Done.
  press(key_tab, Shift::yes);
  press(key_enter);
  EXPECT_EQ(Access::dialog(*app_), Dialog::none);
}

TEST_F(AppFrames, picking_the_speed_limit_already_selected_saves_nothing) {
  Access::open_dialog(*app_, Dialog::settings);
  frame();
  frame();
  // Focus the drop-down from the keyboard, open it and pick the entry it opens on: the current
  // one.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiWindow* dialog = ImGui::GetTopMostPopupModal();
  ASSERT_NE(dialog, nullptr);
  ImGui::SetFocusID(dialog->GetID("##cap"), dialog);
  g.NavDisableHighlight = false;
  frame();
  press(key_space);
  ASSERT_EQ(g.OpenPopupStack.Size, 2) << "the drop-down opens";
  press(key_space);
  EXPECT_EQ(g.OpenPopupStack.Size, 1) << "the drop-down closes";
  EXPECT_EQ(Access::engine(*app_).settings().limit_mib, 0u);
  EXPECT_FALSE(settings_saved());

  // The next entry, 1 MiB/s, differs: it is saved at once.
  press(key_space);
  ASSERT_EQ(g.OpenPopupStack.Size, 2);
  press(key_down);
  press(key_space);
  EXPECT_EQ(Access::engine(*app_).settings().limit_mib, 1u);
  EXPECT_TRUE(saved_with("\"limit_mib\": 1"));
}

#ifndef _WIN32
// Sets PATH for as long as it lives, so the programs the window starts are looked up there.
class ScopedPath {
 public:
  explicit ScopedPath(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string old_;
};

TEST_F(AppFrames, a_browser_that_cannot_open_shows_in_the_release_notes_dialog) {
  Access::open_dialog(*app_, Dialog::release_notes);
  // The start-up check has ended, so nothing else writes the error line meanwhile.
  ASSERT_TRUE(frames_until([&] { return !Access::engine(*app_).busy(); }));
  const std::optional<std::string> error_line = Access::engine(*app_).last_error();
  {
    // No web browser opener on this PATH.
    ScopedPath path(folder_.path());
    // The first tab stop of the notes dialog is "Read all releases".
    press(key_tab);
    press(key_enter);
    ASSERT_TRUE(frames_until([&] { return Access::browser_error(*app_).has_value(); }));
  }
  EXPECT_EQ(*Access::browser_error(*app_), "Could not open the browser: xdg-open is not installed");
  // Read in the window's language, the system's words under it.
  frame();
  ASSERT_NE(item("browser-error"), nullptr);
  EXPECT_EQ(item("browser-error")->name, "Could not open the web browser.");
  ASSERT_NE(item("browser-error-cause"), nullptr);
  EXPECT_EQ(item("browser-error-cause")->name,
            "Could not open the browser: xdg-open is not installed");
  Settings german = Access::engine(*app_).settings();
  german.german = true;
  ASSERT_TRUE(Access::engine(*app_).change_settings(german));
  frame();
  EXPECT_EQ(item("browser-error")->name, "Der Webbrowser ließ sich nicht öffnen.");
  // Where the player looks: the dialog stays open with the failure, the error line behind it
  // is not touched.
  EXPECT_EQ(Access::dialog(*app_), Dialog::release_notes);
  EXPECT_EQ(Access::engine(*app_).last_error(), error_line);

  // The failure belongs to this opening of the dialog.
  press(key_escape);
  EXPECT_EQ(Access::dialog(*app_), Dialog::none);
  EXPECT_FALSE(Access::browser_error(*app_).has_value());
}
#endif

// "Launcher updated to version 2.0.0." is news: it does not outlast the next thing the player
// starts, an uninstall say, whose screen it would otherwise cover.
TEST_F(AppFrames, the_launcher_notice_goes_when_the_player_starts_something_else) {
  app_.reset();
  start_->notice = LauncherNotice{LauncherNotice::Kind::updated, "2.0.0", ""};
  ASSERT_NO_FATAL_FAILURE(open_app());
  ASSERT_TRUE(main_screen_idle());
  EXPECT_TRUE(Access::has_notice(*app_));
  // The start-up check has ended (on a slow machine it may still run when the screen is idle),
  // so the notice has stood on an idle screen and the uninstall is not refused.
  ASSERT_TRUE(frames_until([&] { return !Access::engine(*app_).busy(); }));
  frame();
  EXPECT_TRUE(Access::has_notice(*app_));
  Access::engine(*app_).start(JobKind::uninstall);
  frame();
  EXPECT_FALSE(Access::has_notice(*app_));
  ASSERT_TRUE(main_screen_idle());
  EXPECT_FALSE(Access::has_notice(*app_));
}

// The install dialog tells how much room the chosen folder's drive has, asked off the window
// thread, and follows the folder as it is edited.
TEST_F(AppFrames, the_install_dialog_shows_the_free_space_of_the_folder) {
  Access::open_dialog(*app_, Dialog::install_welcome);
  // The library folder does not exist yet: its parent's drive answers.
  ASSERT_TRUE(frames_until([&] { return item("free-space") != nullptr; }));
  EXPECT_TRUE(item("free-space")->name.ends_with(" free on this drive"))
      << item("free-space")->name;
  Access::folder_text(*app_) = "not absolute";
  frame();
  frame();
  EXPECT_EQ(item("free-space"), nullptr);
  Access::folder_text(*app_) = path_text(folder_.path());
  ASSERT_TRUE(frames_until([&] { return item("free-space") != nullptr; }));
}

// No service answers here: the start-up check cannot reach it, and the player reads that in
// his language, with the system's own words kept under Details.
TEST_F(AppFrames, a_service_that_cannot_be_reached_is_told_in_both_languages) {
  ASSERT_TRUE(main_screen_idle());
  // A window test of another run may serve the build's host on this machine meanwhile, with
  // its own build's keys: its release then verifies, or fails as unverified here.
  if (!Access::engine(*app_).last_error().has_value() ||
      Access::engine(*app_).state().last_error_kind == ErrorKind::unverified)
    GTEST_SKIP() << "a service answers on the build's host here";
  ASSERT_EQ(Access::engine(*app_).state().last_error_kind, ErrorKind::unreachable);
  const std::string raw = *Access::engine(*app_).last_error();
  ASSERT_NE(item("status-line"), nullptr);
  EXPECT_EQ(item("status-line")->name,
            "The update service cannot be reached. Check your connection and try again.");
  EXPECT_EQ(item("main-button")->name, "Try again");

  Settings german = Access::engine(*app_).settings();
  german.german = true;
  ASSERT_TRUE(Access::engine(*app_).change_settings(german));
  frame();
  EXPECT_EQ(item("status-line")->name,
            "Der Update-Dienst ist nicht erreichbar. Prüfe deine Verbindung und versuche es "
            "erneut.");
  EXPECT_EQ(item("main-button")->name, "Erneut versuchen");

  Access::open_dialog(*app_, Dialog::error_details);
  frame();
  frame();
  ASSERT_NE(item("error-headline"), nullptr);
  EXPECT_EQ(item("error-headline")->name,
            "Der Update-Dienst ist nicht erreichbar. Prüfe deine Verbindung und versuche es "
            "erneut.");
  ASSERT_NE(item("error-message"), nullptr);
  EXPECT_EQ(item("error-message")->name, raw);
}

TEST_F(AppFrames, escape_or_a_click_outside_with_the_drop_down_open_closes_only_the_drop_down) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const auto open_drop_down = [&] {
    ImGuiWindow* dialog = ImGui::GetTopMostPopupModal();
    ASSERT_NE(dialog, nullptr);
    ImGui::SetFocusID(dialog->GetID("##cap"), dialog);
    g.NavDisableHighlight = false;
    frame();
    press(key_space);
    ASSERT_EQ(g.OpenPopupStack.Size, 2) << "the drop-down opens";
  };
  Access::open_dialog(*app_, Dialog::settings);
  frame();
  frame();

  open_drop_down();
  press(key_escape);
  EXPECT_EQ(g.OpenPopupStack.Size, 1) << "the drop-down closes";
  EXPECT_EQ(Access::dialog(*app_), Dialog::settings) << "the dialog stays";
  press(key_escape);
  EXPECT_EQ(Access::dialog(*app_), Dialog::none) << "the second Escape closes the dialog";
  frame();

  Access::open_dialog(*app_, Dialog::settings);
  frame();
  frame();
  open_drop_down();
  click({20, 300});
  EXPECT_EQ(g.OpenPopupStack.Size, 1) << "the drop-down closes";
  EXPECT_EQ(Access::dialog(*app_), Dialog::settings) << "the dialog stays";
  EXPECT_FALSE(settings_saved());
  click({20, 300});
  EXPECT_EQ(Access::dialog(*app_), Dialog::none);
}

TEST_F(AppFrames, faces_read_every_script_and_take_in_the_characters_a_new_text_brings) {
  const auto holds = [&](ImFont* font, char32_t c) {
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
    return glyph != nullptr && glyph->Visible;
  };
  // Greek, Cyrillic, arrows and check marks are there from the start, in body and heading faces.
  for (ImFont* font : {Access::fonts(*app_).body16, Access::fonts(*app_).bold12,
                       Access::fonts(*app_).marcellus30}) {
    for (const char32_t c : {U'Ω', U'П', U'→', U'✓', U'ß', U'…'}) {
      SCOPED_TRACE(static_cast<int>(c));
      EXPECT_TRUE(holds(font, c));
    }
  }
  EXPECT_FALSE(holds(Access::fonts(*app_).body16, U'日'));

  // A text in Japanese and Korean arrives (here a game folder typed in the settings): an atlas
  // that holds its characters is built in the background and installed between two frames.
  Access::open_dialog(*app_, Dialog::settings);
  frame();
  Access::folder_text(*app_) = "/ゲーム/새 코스/日本";
  const auto holds_all = [&] {
    for (const char32_t c : {U'日', U'本', U'ゲ', U'새', U'Ω'})
      if (!holds(Access::fonts(*app_).body16, c)) return false;
    return true;
  };
  // Other texts may bring characters meanwhile (the release of a local service), so an atlas
  // asked for earlier may come first; the one with these follows it.
  const auto frame_and_install = [&] {
    frame();
    if (app_->fonts_ready()) app_->install_ready_fonts();
  };
  ASSERT_TRUE(testing::wait_until(holds_all, frame_and_install));
  frame();
  EXPECT_FALSE(holds(Access::fonts(*app_).body16, U'中')) << "only what the texts use";
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], Access::fonts(*app_).body16);

  // Once every text's characters are in, the same texts ask for nothing more.
  (void)testing::wait_until([&] { return !Access::building_fonts(*app_) && !app_->fonts_ready(); },
                            frame_and_install);
  frame();
  frame();
  EXPECT_FALSE(Access::building_fonts(*app_));
  EXPECT_FALSE(app_->fonts_ready());
}

}  // namespace
}  // namespace vendrel::gui

namespace vendrel::gui {
namespace {

using platform::AccessibleRole;

TEST_F(AppFrames, a_screen_reader_reads_each_dialog_by_its_heading_with_its_buttons) {
  struct Case {
    Dialog dialog;
    const char* heading;
    std::vector<std::string> buttons;
  };
  const std::vector<Case> cases = {
      {Dialog::settings, "Settings", {"Browse…", "Desktop shortcut", "Check for updates", "Done"}},
      {Dialog::uninstall, "Uninstall Vendrel?", {"Cancel", "Uninstall"}},
      {Dialog::error_details, "Details", {"Open log folder", "Check again", "Close"}},
      {Dialog::install_welcome, "Install Vendrel", {"Browse…", "Start installation", "Cancel"}},
      {Dialog::release_notes, "Release notes", {"Read all releases", "Release history", "Close"}},
  };
  ASSERT_TRUE(main_screen_idle());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    Access::open_dialog(*app_, c.dialog);
    frame();
    frame();
    const std::vector<platform::AccessibleItem>& items = app_->accessible_items();
    ASSERT_FALSE(items.empty());
    // The dialog alone: the screen behind it takes no input, so a reader does not offer it.
    EXPECT_EQ(items[0].role, AccessibleRole::dialog);
    EXPECT_EQ(items[0].name, c.heading);
    EXPECT_GT(items[0].width, 0);
    std::vector<std::string> buttons;
    for (std::size_t i = 1; i < items.size(); ++i) {
      EXPECT_EQ(items[i].container, 0) << items[i].id;
      if (items[i].role == AccessibleRole::button) buttons.push_back(items[i].name);
    }
    EXPECT_EQ(buttons, c.buttons);
    Access::dialog(*app_) = Dialog::none;
    frame();
    frame();
  }
  // The settings' other controls, with their states.
  Access::open_dialog(*app_, Dialog::settings);
  frame();
  frame();
  const platform::AccessibleItem* minimize = item("minimize");
  ASSERT_NE(minimize, nullptr);
  EXPECT_EQ(minimize->role, AccessibleRole::check_box);
  EXPECT_EQ(minimize->checked, Access::engine(*app_).settings().minimize);
  const platform::AccessibleItem* limit = item("download-limit");
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->role, AccessibleRole::combo_box);
  EXPECT_EQ(limit->value, "Unlimited");
  const platform::AccessibleItem* folder = item("game-folder");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->role, AccessibleRole::editable_text);
  EXPECT_EQ(folder->value, path_text(folder_.path() / "library"));
}

TEST_F(AppFrames, a_screen_reader_press_does_what_the_click_does_and_only_where_a_click_could) {
  struct Case {
    const char* name;
    Dialog open;  // before the presses
    std::vector<std::string> presses;
    Dialog dialog;  // after them
    bool german;
  };
  const std::vector<Case> cases = {
      {"the settings button opens the settings",
       Dialog::none,
       {"settings"},
       Dialog::settings,
       false},
      {"DE switches the language", Dialog::none, {"language-de"}, Dialog::none, true},
      {"EN while English changes nothing", Dialog::none, {"language-en"}, Dialog::none, false},
      {"a text is read, not pressed", Dialog::none, {"title"}, Dialog::none, false},
      {"a control not on screen is not pressed",
       Dialog::none,
       {"pause", "done"},
       Dialog::none,
       false},
      {"the screen behind a dialog takes no press",
       Dialog::release_notes,
       {"language-de", "settings"},
       Dialog::release_notes,
       false},
      {"the dialog's own button closes it", Dialog::release_notes, {"close"}, Dialog::none, false},
      {"each press lands on the screen the one before it left",
       Dialog::none,
       {"release-notes", "close"},
       Dialog::none,
       false},
      {"a press of what the screen showed before the last press changed it is dropped",
       Dialog::none,
       {"release-notes", "settings"},
       Dialog::release_notes,
       false},
  };
  ASSERT_TRUE(main_screen_idle());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.open != Dialog::none) {
      Access::open_dialog(*app_, c.open);
      frame();
      frame();
    }
    reader_presses(c.presses);
    EXPECT_EQ(Access::dialog(*app_), c.dialog);
    EXPECT_EQ(Access::engine(*app_).settings().german, c.german);
    if (c.german) {
      EXPECT_TRUE(saved_with("\"german\": true"));
    }
    Access::dialog(*app_) = Dialog::none;
    Settings english = Access::engine(*app_).settings();
    english.german = false;
    (void)Access::engine(*app_).change_settings(english);
    frame();
    frame();
  }
}

TEST_F(AppFrames, a_screen_reader_hears_the_language_switch_in_the_main_button_and_the_radios) {
  ASSERT_TRUE(main_screen_idle());
  const std::string english = item("main-button")->name;
  EXPECT_TRUE(item("language-en")->checked);
  EXPECT_FALSE(item("language-de")->checked);
  reader_presses({"language-de"});
  ASSERT_TRUE(frames_until([&] { return item("language-de")->checked; }));
  EXPECT_FALSE(item("language-en")->checked);
  const std::map<std::string, std::string> german = {{"Try again", "Erneut versuchen"},
                                                     {"Install", "Installieren"}};
  ASSERT_EQ(german.count(english), 1u) << english;
  EXPECT_EQ(item("main-button")->name, german.at(english));
}

TEST_F(AppFrames, the_keyboard_focus_is_what_a_screen_reader_is_told_has_the_focus) {
  ASSERT_TRUE(main_screen_idle());
  const auto focused = [&] {
    std::vector<std::string> ids;
    for (const platform::AccessibleItem& i : app_->accessible_items())
      if (i.focused) ids.push_back(i.id);
    return ids;
  };
  EXPECT_TRUE(focused().empty());
  press(key_tab);
  EXPECT_EQ(focused(), std::vector<std::string>{"settings"});
  press(key_tab);
  EXPECT_EQ(focused(), std::vector<std::string>{"language-en"});
}

}  // namespace
}  // namespace vendrel::gui

namespace vendrel::gui {
namespace {

TEST_F(AppFrames, a_screen_reader_opens_the_download_limit_and_picks_a_choice) {
  ASSERT_TRUE(main_screen_idle());
  Access::open_dialog(*app_, Dialog::settings);
  frame();
  frame();
  reader_presses({"download-limit"});
  // The open list reads as its choices, the current one checked, inside the dialog.
  std::vector<std::string> choices;
  for (const platform::AccessibleItem& i : app_->accessible_items()) {
    if (i.id.starts_with("limit-")) {
      choices.push_back(i.name);
      EXPECT_EQ(i.role, platform::AccessibleRole::radio_button);
      EXPECT_EQ(i.checked, i.id == "limit-0") << i.id;
      EXPECT_EQ(i.container, 0) << i.id;
    }
  }
  EXPECT_EQ(choices, (std::vector<std::string>{"Unlimited", "1 MiB/s", "2 MiB/s", "5 MiB/s",
                                               "10 MiB/s", "20 MiB/s", "50 MiB/s", "100 MiB/s"}));
  reader_presses({"limit-5"});
  EXPECT_EQ(Access::engine(*app_).settings().limit_mib, 5u);
  EXPECT_TRUE(saved_with("\"limit_mib\": 5"));
  EXPECT_EQ(item("download-limit")->value, "5 MiB/s");
  EXPECT_EQ(item("limit-5"), nullptr);  // the list closed with the pick, as after a click
}

}  // namespace
}  // namespace vendrel::gui
