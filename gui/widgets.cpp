/*
 * Draws the launcher's hand-placed widgets on the toolkit's draw lists and steers keyboard focus
 * through the toolkit's internal navigation state. drawn_button asks hit_area for this frame's
 * input first, then picks its colours from the result and has draw_text place the label.
 * keyboard_focus_frame and press_widget write the activation ids before any widget is submitted,
 * and ButtonBehavior inside hit_area turns them into a click. last_widget and note_widget read the
 * toolkit's last item, so they must directly follow the widget they describe.
 */
#include "gui/widgets.h"

#include <cmath>
#include <string>

#include <imgui/imgui_internal.h>

#include "gui/theme.h"

namespace vendrel::gui {

ImVec2 to_im(Vec2 v) { return ImVec2(v.x, v.y); }
Vec2 from_im(ImVec2 v) { return {v.x, v.y}; }

HitResult hit_area(std::string_view id, std::string_view label, Rect rect) {
  HitResult result;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return result;
  // GetID takes a null-terminated string, which a string_view does not promise, hence the copy.
  const std::string key(id);
  const ImGuiID item = window->GetID(key.c_str());
  const ImRect box(to_im({rect.left, rect.top}), to_im({rect.right, rect.bottom}));
  // Placed absolutely: the screens position everything themselves, so the layout cursor is
  // left alone. Marked as a tab stop like a text field, so that Tab and Shift+Tab reach it.
  if (!ImGui::ItemAdd(box, item, nullptr, ImGuiItemFlags_Inputable)) return result;
  ImGui::SetItemAllowOverlap();
  bool held = false;
  // Keyboard focus shows as the ring, not as the hover look.
  result.clicked =
      ImGui::ButtonBehavior(box, item, &result.hovered, &held, ImGuiButtonFlags_NoHoveredOnFocus);
  // Without the toolkit's test engine this macro expands to nothing and leaves the label unread;
  // the cast to void keeps that from raising a warning.
  IMGUI_TEST_ENGINE_ITEM_INFO(item, std::string(label).c_str(), 0);
  (void)label;
  if (result.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGuiContext& g = *GImGui;
  // NavId can stay on an item after the mouse takes over, so the highlight flag decides whether
  // the ring shows.
  result.focused = g.NavId == item && !g.NavDisableHighlight;
  if (result.focused) {
    window->DrawList->AddRect(ImVec2(box.Min.x - 3, box.Min.y - 3),
                              ImVec2(box.Max.x + 3, box.Max.y + 3), palette::accent, 7.0f, 0, 1.0f);
  }
  return result;
}

void keyboard_focus_frame() {
  ImGuiContext& g = *GImGui;
  const ImGuiWindow* nav_window = g.NavWindow;
  if (nav_window == nullptr || (nav_window->Flags & ImGuiWindowFlags_NoNavInputs) != 0) return;
  // Read before the Tab branch turns the highlight on: an Enter in the same frame is judged by
  // what the player saw, not by a ring about to appear.
  const bool focus_shown = g.NavId != 0 && !g.NavDisableHighlight;
  if ((g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0 && g.NavMoveScoringItems) {
    // The toolkit's Tab starts over at the first stop unless a text field is being edited; from
    // a focused button it goes on to the next one. With no focus shown, the first stop it is.
    if (g.NavTabbingDir == 0 && focus_shown) g.NavTabbingDir = +1;
    // Tabbing leaves the highlight as it was; the ring is how the player sees where Tab went.
    g.NavDisableHighlight = false;
  }
  // Enter activates the focused widget, as Space does; a text field being edited keeps Enter.
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
  // A nonzero ActiveId means a widget is being held or edited, and a nonzero NavActivateId that
  // the toolkit already activates one this frame; Enter yields to both.
  if (enter && focus_shown && g.ActiveId == 0 && g.NavActivateId == 0) {
    // The ids are set together, as the toolkit does for a fresh press of Space. NewFrame works
    // them out anew, so the press lasts this one frame.
    g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
    g.NavActivateFlags = ImGuiActivateFlags_None;
  }
}

WidgetFacts last_widget() {
  const ImGuiContext& g = *GImGui;
  const ImGuiLastItemData& item = g.LastItemData;
  WidgetFacts facts;
  facts.widget = item.ID;
  facts.enabled = (item.InFlags & ImGuiItemFlags_Disabled) == 0;
  // An item without an id has ID 0, which would match a NavId of 0 and pass for focused when
  // nothing is.
  facts.focused = item.ID != 0 && g.NavId == item.ID && !g.NavDisableHighlight;
  facts.bounds = {item.Rect.Min.x, item.Rect.Min.y, item.Rect.Max.x, item.Rect.Max.y};
  return facts;
}

void note_widget(AccessibleList& list, std::string id, platform::AccessibleRole role,
                 std::string_view name) {
  // A text is listed with widget id 0 whatever the toolkit gave it, which leaves a reader no id to
  // press.
  const WidgetFacts facts = last_widget();
  list.add(std::move(id), role, name, facts.bounds,
           role == platform::AccessibleRole::text ? 0 : facts.widget);
  platform::AccessibleItem& item = list.last();
  item.enabled = facts.enabled;
  item.focused = facts.focused;
}

bool press_widget(std::uint32_t widget) {
  ImGuiContext& g = *GImGui;
  // There is one activation slot per frame: after a press of widget 7 has been accepted, a second
  // call in that frame returns false and leaves 7 in place.
  if (g.NavActivateId != 0 || g.NavActivateInputId != 0) return false;
  g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = widget;
  g.NavActivateFlags = ImGuiActivateFlags_None;
  return true;
}

HitResult drawn_button(std::string_view id, std::string_view label, Rect rect, ButtonLook look,
                       ImFont* font) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const HitResult hit = hit_area(id, label, rect);
  const ImVec2 min = to_im({rect.left, rect.top});
  const ImVec2 max = to_im({rect.right, rect.bottom});
  // Half the height makes the ends semicircles: a button 40 high gets a radius of 20.
  const float rounding = rect.height() / 2;
  ImU32 label_colour = palette::text;
  if (look == ButtonLook::primary) {
    // Follows the mouse alone, so activation from the keyboard clicks without showing the pressed
    // fill.
    const bool pressed = hit.hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    const ImU32 fill = pressed       ? IM_COL32(222, 186, 110, 255)
                       : hit.hovered ? IM_COL32(250, 222, 160, 255)
                                     : palette::accent;
    list->AddRectFilled(min, max, fill, rounding);
    label_colour = palette::panel_fill;
  } else {
    list->AddRectFilled(
        min, max, hit.hovered ? IM_COL32(35, 68, 61, 200) : IM_COL32(10, 32, 31, 150), rounding);
    list->AddRect(min, max, hit.hovered ? palette::text : palette::lines, rounding, 0, 1.0f);
  }
  draw_text(list, font, font->FontSize, rect.centre(), Anchor::centre, label_colour, label);
  return hit;
}

Rect draw_text(ImDrawList* list, ImFont* font, float size, Vec2 at, Anchor anchor, ImU32 colour,
               std::string_view text, float wrap_width) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // FLT_MAX sets no limit on the line length, and a wrap width of 0 turns wrapping off. AddText
  // below must get the same size and wrap width, or the anchor and the returned box would not fit
  // the text drawn.
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap_width, begin, end);
  Vec2 top_left = at;
  switch (anchor) {
    case Anchor::left_top:
      break;
    case Anchor::left_centre:
      top_left.y -= extent.y / 2;
      break;
    case Anchor::right_top:
      top_left.x -= extent.x;
      break;
    case Anchor::right_centre:
      top_left = {at.x - extent.x, at.y - extent.y / 2};
      break;
    case Anchor::right_bottom:
      top_left = {at.x - extent.x, at.y - extent.y};
      break;
    case Anchor::centre:
      top_left = {at.x - extent.x / 2, at.y - extent.y / 2};
      break;
  }
  // Whole coordinates keep the glyphs sharp. Text 37 wide centred on x = 100 would start at 81.5;
  // it starts at 82, and the returned box runs from 82 to 119.
  top_left.x = std::round(top_left.x);
  top_left.y = std::round(top_left.y);
  list->AddText(font, size, to_im(top_left), colour, begin, end, wrap_width);
  return {top_left.x, top_left.y, top_left.x + extent.x, top_left.y + extent.y};
}

void draw_emblem(ImDrawList* list, Vec2 c, float r) {
  // A gold ring around the window green, with the pin and flag of a golf green.
  list->AddCircleFilled(to_im(c), r, palette::window_fill, 40);
  // A stroke 2 thick at r - 1 covers r - 2 to r, so the ring ends at the disc's edge. The pin,
  // flag and ground line keep fixed offsets, reaching about 13.5 from the centre, and do not
  // shrink with a smaller radius.
  list->AddCircle(to_im(c), r - 1, palette::accent, 40, 2.0f);
  list->AddLine(ImVec2(c.x - 3, c.y + 9), ImVec2(c.x - 3, c.y - 10), palette::text, 1.6f);
  list->AddTriangleFilled(ImVec2(c.x - 2.2f, c.y - 10), ImVec2(c.x + 8, c.y - 6.5f),
                          ImVec2(c.x - 2.2f, c.y - 3), palette::accent);
  list->AddLine(ImVec2(c.x - 10, c.y + 9), ImVec2(c.x + 10, c.y + 9), palette::selection, 2.0f);
}

void draw_gear(ImDrawList* list, Vec2 c, ImU32 colour) {
  constexpr int teeth = 8;
  constexpr float pi = 3.14159265f;
  for (int i = 0; i < teeth; ++i) {
    // Teeth stand 45 degrees apart; i = 2 gives 90 degrees, which points down because y grows
    // downwards.
    const float a = i * 2 * pi / teeth;
    const ImVec2 inner(c.x + std::cos(a) * 6.5f, c.y + std::sin(a) * 6.5f);
    const ImVec2 outer(c.x + std::cos(a) * 10.0f, c.y + std::sin(a) * 10.0f);
    list->AddLine(inner, outer, colour, 3.0f);
  }
  // This stroke covers radii 5.7 to 7.9, over the teeth's inner ends at 6.5, so no gap shows
  // between tooth and wheel.
  list->AddCircle(to_im(c), 6.8f, colour, 24, 2.2f);
  list->AddCircle(to_im(c), 2.6f, colour, 16, 1.6f);
}

void draw_pause_glyph(ImDrawList* list, Vec2 c, ImU32 colour) {
  list->AddRectFilled(ImVec2(c.x - 6, c.y - 7), ImVec2(c.x - 2, c.y + 7), colour, 1.0f);
  list->AddRectFilled(ImVec2(c.x + 2, c.y - 7), ImVec2(c.x + 6, c.y + 7), colour, 1.0f);
}

void draw_play_glyph(ImDrawList* list, Vec2 c, ImU32 colour) {
  // The tip reaches 8 to the right but the back only 4.5 to the left, which puts the triangle's
  // centre of mass close to the given point.
  list->AddTriangleFilled(ImVec2(c.x - 4.5f, c.y - 8), ImVec2(c.x + 8, c.y),
                          ImVec2(c.x - 4.5f, c.y + 8), colour);
}

void draw_cancel_glyph(ImDrawList* list, Vec2 c, ImU32 colour) {
  list->AddLine(ImVec2(c.x - 6, c.y - 6), ImVec2(c.x + 6, c.y + 6), colour, 2.5f);
  list->AddLine(ImVec2(c.x + 6, c.y - 6), ImVec2(c.x - 6, c.y + 6), colour, 2.5f);
}

}  // namespace vendrel::gui
