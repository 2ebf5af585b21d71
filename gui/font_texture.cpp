#include "gui/font_texture.h"

#include <imgui/imgui.h>

#include "gui/app.h"

namespace vendrel::gui {

bool refresh_font_texture(App& app, platform::ToolkitWindow& window) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  if (atlas.TexPixelsAlpha8 != nullptr) {
    atlas.ClearInputData();
    atlas.ClearTexData();
  }
  if (!app.fonts_ready()) return false;
  app.install_ready_fonts();
  window.reload_font_texture();
  // install_ready_fonts() replaced the atlas: the new one's pixels are uploaded now too.
  ImGui::GetIO().Fonts->ClearTexData();
  return true;
}

}  // namespace vendrel::gui
