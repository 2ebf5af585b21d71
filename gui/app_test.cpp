// The App's frames without a window: a toolkit context with a display size, simulated input,
// and a real engine over a data folder in a temporary folder.
#include "gui/app.h"

#include <gtest/gtest.h>

#include <imgui/imgui.h>

#include "gui/layout.h"
#include "platform/lock.h"
#include "shell/path_text.h"
#include "shell/test_folder.h"

namespace vendrel::gui {

struct AppTestAccess {
  static Dialog& dialog(App& app) { return app.dialog_; }
  static std::string& folder_text(App& app) { return app.folder_text_; }
  static bool folder_error(App& app) { return app.folder_error_; }
  static Engine& engine(App& app) { return *app.engine_; }
  static bool apply_folder_text(App& app) { return app.apply_folder_text(); }
  static void open_dialog(App& app, Dialog dialog) { app.open_dialog(dialog); }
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
    io.KeyMap[ImGuiKey_Escape] = 27;
    std::filesystem::create_directories(folder_.path() / "data");
    auto lock = platform::lock_file(folder_.path() / "data" / ".lock");
    ASSERT_TRUE(lock) << lock.error().text();
    lock_ = std::move(*lock);
    Settings settings;
    settings.library = folder_.path() / "library";
    start_.emplace(WindowStart{folder_.path() / "data", settings, lock_, LauncherReplaced::no});
    auto app = App::create(*start_, [](const art::Image&) { return reinterpret_cast<ImTextureID>(1); });
    ASSERT_TRUE(app) << app.error().text();
    app_ = std::move(*app);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    frame();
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

  bool settings_saved() const { return std::filesystem::exists(folder_.path() / "data" / "settings.json"); }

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
  EXPECT_NE(folder_.read("data/settings.json").find("other games"), std::string::npos);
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
  io.KeysDown[27] = true;
  frame();
  io.KeysDown[27] = false;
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
  EXPECT_NE(folder_.read("data/settings.json").find("\"german\": true"), std::string::npos);
  click(layout.language_en.centre());
  EXPECT_FALSE(Access::engine(*app_).settings().german);
}

TEST_F(AppFrames, settings_button_opens_the_settings) {
  const MainLayout layout = main_layout({0, 0, 1024, 640});
  click(layout.settings_button.centre());
  EXPECT_EQ(Access::dialog(*app_), Dialog::settings);
}

}  // namespace
}  // namespace vendrel::gui
