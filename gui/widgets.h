// The launcher's own widgets, drawn with the toolkit's draw lists. Window thread only, between
// the toolkit's NewFrame and Render.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui/imgui.h>

#include "gui/accessible_list.h"
#include "gui/layout.h"

namespace vendrel::gui {

struct HitResult {
  bool hovered = false;
  bool clicked = false;  // a primary click, or activation from the keyboard
  bool focused = false;
};

// An invisible, clickable and focusable region over `rect` (screen points). `id` is combined
// with the current id stack. While hovered it shows the pointing hand; while it has keyboard
// focus it draws the focus ring: the rectangle grown by 3, corner radius 7, 1 point of accent.
// `label` names it for the tab order and the toolkit's debug tools.
HitResult hit_area(std::string_view id, std::string_view label, Rect rect);

// Keyboard focus across the launcher's screens, once per frame after the toolkit's NewFrame
// and before any widget: Tab and Shift+Tab move the focus from the focused widget to the next
// and the previous tab stop (hit areas, and every widget of a dialog), the focus shows after a
// Tab, and Enter activates the focused widget as Space does.
void keyboard_focus_frame();

// What the toolkit knows of the widget submitted last: its id, whether it is greyed out, and
// whether it has the keyboard focus as the ring shows it.
struct WidgetFacts {
  std::uint32_t widget = 0;
  bool enabled = true;
  bool focused = false;
  Rect bounds;
};
WidgetFacts last_widget();

// The widget submitted last, described for screen readers as `role` named `name`; a text has
// nothing to press.
void note_widget(AccessibleList& list, std::string id, platform::AccessibleRole role,
                 std::string_view name);

// Presses `widget` in this frame as Enter presses the focused widget: the widget then reports
// its click itself, by the same rules as a click. Between keyboard_focus_frame() and the first
// widget; false when the keyboard already presses one this frame (try again next frame).
bool press_widget(std::uint32_t widget);

enum class ButtonLook : unsigned char { primary, secondary };

// A hit area drawn as the launcher's button: the primary one filled in the accent colour, the
// secondary one framed in the line colour (text colour while hovered). Label in `font`.
HitResult drawn_button(std::string_view id, std::string_view label, Rect rect, ButtonLook look,
                       ImFont* font);

ImVec2 to_im(Vec2 v);
Vec2 from_im(ImVec2 v);

// Text placed by an anchor: the point `at` is where the named corner or edge of the text box
// lands. Returns the box drawn.
enum class Anchor : unsigned char {
  left_top,
  left_centre,
  right_top,
  right_centre,
  right_bottom,
  centre
};
Rect draw_text(ImDrawList* list, ImFont* font, float size, Vec2 at, Anchor anchor, ImU32 colour,
               std::string_view text, float wrap_width = 0);

// The drawn glyphs of the header and the status block.
void draw_emblem(ImDrawList* list, Vec2 centre, float radius);
void draw_gear(ImDrawList* list, Vec2 centre, ImU32 colour);
void draw_pause_glyph(ImDrawList* list, Vec2 centre, ImU32 colour);
void draw_play_glyph(ImDrawList* list, Vec2 centre, ImU32 colour);
void draw_cancel_glyph(ImDrawList* list, Vec2 centre, ImU32 colour);

}  // namespace vendrel::gui
