/*
 * Runs real toolkit frames without a window or renderer and checks which of them the memo reports
 * as changed. The fixture makes a context per test, and frame() takes one frame from NewFrame to
 * Render before handing over its draw data. The steps share one memo, so each is judged against
 * the pictures before it.
 */
#include "gui/drawn_frames.h"

#include <gtest/gtest.h>
#include <imgui/imgui.h>

#include <string>

namespace vendrel::gui {
namespace {

class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No settings file is read or written, so an earlier run cannot influence the window.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400, 300);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Asking for the pixels builds the font atlas, which must exist before NewFrame when no
    // renderer backend takes care of it; the pixels themselves go unused.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  }
  void TearDown() override { ImGui::DestroyContext(); }

  // One frame with a window showing `text` at `at`, handed to the memo.
  bool frame(const std::string& text, ImVec2 at = ImVec2(10, 10)) {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(at);
    ImGui::Begin("window", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(text.c_str());
    ImGui::End();
    ImGui::Render();
    return drawn_.changed(*ImGui::GetDrawData());
  }

  DrawnFrames drawn_;
};

TEST_F(Frames, only_a_frame_that_paints_something_else_is_drawn) {
  struct Step {
    const char* name;
    std::string text;
    ImVec2 at;
    bool forget_first;
    bool drawn;
  } steps[] = {
      {"the same picture", "12%", {10, 10}, false, false},
      {"the same picture again", "12%", {10, 10}, false, false},
      {"a figure changes", "13%", {10, 10}, false, true},
      {"and stays", "13%", {10, 10}, false, false},
      {"the window moves", "13%", {20, 10}, false, true},
      {"the picture was lost", "13%", {20, 10}, true, true},
      {"and is on screen again", "13%", {20, 10}, false, false},
  };
  EXPECT_TRUE(frame("12%")) << "the first frame is drawn";
  // A new window takes a frame or two to settle its size.
  for (int settling = 0; settling < 5 && frame("12%"); ++settling) {
  }
  // The order matters: "13%" at {20, 10} is expected undrawn only once that same picture was
  // accepted, and after forget() the identical frame is drawn once more.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.forget_first) drawn_.forget();
    EXPECT_EQ(frame(step.text, step.at), step.drawn);
  }
}

}  // namespace
}  // namespace vendrel::gui
