// The main screen's geometry as a function of the panel rectangle, in points. Pure, so the
// numbers can be checked without a window.
#pragma once

namespace vendrel::gui {

struct Vec2 {
  float x = 0;
  float y = 0;
};

struct Rect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;

  float width() const { return right - left; }
  float height() const { return bottom - top; }
  Vec2 centre() const { return {(left + right) / 2, (top + bottom) / 2}; }
  bool contains(Vec2 p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  static Rect centred(Vec2 c, float w, float h) {
    return {c.x - w / 2, c.y - h / 2, c.x + w / 2, c.y + h / 2};
  }
};

struct MainLayout {
  Rect panel;         // R
  Vec2 margin;        // m
  Rect content;       // C
  float header_line;  // Q: the header band's centre line
  Rect cover;         // R less the bottom band of height m.y
  Vec2 emblem_centre;
  float emblem_radius;
  Vec2 wordmark_anchor;  // left-centre
  Rect settings_button;
  Rect language_en;
  Rect language_de;
  float separator_x;
  Vec2 status_anchor;  // right-centre of the service status text
  float title_size;
  Vec2 title_anchor;   // left-centre
  float facts_offset;  // below the title's centre
  float status_top;    // B
  Rect main_button;
  Rect offline_button;
  float bar_left;
  float bar_right;
  float teaser_top;   // the notes heading's top, at C.left
  float notes_width;  // wrap width of the notes lines
  Rect notes_button;
};

MainLayout main_layout(Rect panel);

}  // namespace vendrel::gui
