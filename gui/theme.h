// The launcher's look: the palette, the toolkit style and the faces at the sizes the screens
// use. Called on the window thread only, after the toolkit context exists.
#pragma once

#include <imgui/imgui.h>

#include <memory>
#include <vector>

namespace vendrel::gui {

namespace palette {
inline constexpr ImU32 rgba(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }
inline constexpr ImU32 text = rgba(249, 249, 235);
inline constexpr ImU32 muted = rgba(182, 204, 194);
inline constexpr ImU32 accent = rgba(244, 208, 130);
inline constexpr ImU32 online = rgba(142, 223, 174);
inline constexpr ImU32 error = rgba(255, 172, 140);
inline constexpr ImU32 lines = rgba(60, 82, 75);
inline constexpr ImU32 window_fill = rgba(18, 46, 43);
inline constexpr ImU32 panel_fill = rgba(10, 32, 31);
inline constexpr ImU32 selection = rgba(38, 105, 90);
// Premultiplied 160, 160, 160 over 90. The toolkit blends straight alpha, where no colour at
// alpha 90 adds as much as 160; white at 90 keeps the coverage and comes nearest.
inline constexpr ImU32 header_separator = rgba(255, 255, 255, 90);
inline constexpr ImU32 backdrop = rgba(0, 0, 0, 155);
}  // namespace palette

enum class Face : unsigned char { body, bold, marcellus };

// Every face at every size a screen draws, baked into one atlas at start-up.
struct Fonts {
  ImFont* body16 = nullptr;  // the default face
  ImFont* body14 = nullptr;
  ImFont* body17 = nullptr;
  ImFont* bold11 = nullptr;
  ImFont* bold12 = nullptr;
  ImFont* bold13 = nullptr;
  ImFont* bold14 = nullptr;
  ImFont* bold15 = nullptr;  // button text
  ImFont* bold17 = nullptr;
  ImFont* bold19 = nullptr;
  ImFont* marcellus20 = nullptr;
  ImFont* marcellus30 = nullptr;      // dialog headings
  ImFont* marcellus_title = nullptr;  // baked large, drawn scaled for the title
  ImFont* monospace = nullptr;        // the toolkit's own face
};

// Clears `atlas` and adds the built-in faces at every size, the text faces holding the
// characters of `text_ranges` (a range list of the toolkit's, which the atlas reads whenever it
// builds, so it must outlive the atlas), each with its fallback faces merged in. Touches no
// toolkit context, so an atlas that is not the context's can be filled on any thread; the
// caller builds the texture.
Fonts add_fonts(ImFontAtlas& atlas, const ImWchar* text_ranges);

struct AtlasDelete {
  void operator()(ImFontAtlas* atlas) const;
};

// An atlas of every face with its texture data (its input already cleared, so it cannot be
// built again), made apart from the toolkit's.
struct BuiltFonts {
  std::unique_ptr<ImFontAtlas, AtlasDelete> atlas;
  Fonts fonts;
};

// Fills and builds a new atlas for the characters of `text_ranges`. Any thread: it touches no
// toolkit context. Rasterising takes tens of milliseconds, so the window runs it in the
// background and swaps the atlas in between two frames.
BuiltFonts build_fonts(std::vector<ImWchar> text_ranges);

// The toolkit's dark style with the launcher's colours and spacing.
void install_style();

}  // namespace vendrel::gui
