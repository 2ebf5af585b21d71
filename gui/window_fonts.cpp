#include "gui/window_fonts.h"

#include <algorithm>
#include <cstdint>

namespace vendrel::gui {

void WindowFonts::install_first(std::span<const std::string_view> shown) {
  add(shown);
  grew_ = false;
  const std::vector<std::uint16_t> ranges = glyphs_.ranges();
  first_ranges_ = std::make_unique<std::vector<ImWchar>>(ranges.begin(), ranges.end());
  fonts_ = add_fonts(*ImGui::GetIO().Fonts, first_ranges_->data());
}

bool WindowFonts::add(std::span<const std::string_view> shown) {
  bool grew = false;
  noted_.resize(std::max(noted_.size(), shown.size()));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (noted_[i] == shown[i]) continue;
    noted_[i] = shown[i];
    grew = glyphs_.add(shown[i]) || grew;
  }
  return grew;
}

void WindowFonts::note(std::span<const std::string_view> shown) {
  if (add(shown)) grew_ = true;
  rebuild_if_needed();
}

void WindowFonts::rebuild_if_needed() {
  if (!grew_ || build_.running() || build_.ready()) return;
  grew_ = false;
  const std::vector<std::uint16_t> ranges = glyphs_.ranges();
  build_.start(
      [ranges] { return build_fonts(std::vector<ImWchar>(ranges.begin(), ranges.end())); });
}

void WindowFonts::install_ready() {
  std::optional<BuiltFonts> built = build_.take();
  if (!built) return;
  // The context owns whichever atlas io.Fonts holds and deletes it with itself; the one it
  // replaces goes now, its ranges with it.
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* replaced = io.Fonts;
  io.Fonts = built->atlas.release();
  AtlasDelete{}(replaced);
  first_ranges_.reset();  // only the first atlas, built by the backend, read them
  fonts_ = built->fonts;
  rebuild_if_needed();
}

}  // namespace vendrel::gui
