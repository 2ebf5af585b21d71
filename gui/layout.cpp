/*
 * Derives the main screen's places and sizes from the panel rectangle alone. The margins come
 * first, since they give the content rectangle, and the header hangs from the panel's top while
 * the status block and the notes band are placed from the content's bottom.
 */
#include "gui/layout.h"

#include <algorithm>

namespace vendrel::gui {

MainLayout main_layout(Rect r) {
  MainLayout l;
  l.panel = r;
  l.margin = {std::clamp(0.053f * r.width(), 38.0f, 80.0f),
              std::clamp(0.17f * r.height(), 95.0f, 132.0f)};
  const Rect c{r.left + l.margin.x, r.top + l.margin.y, r.right - l.margin.x,
               r.bottom - l.margin.y};
  l.content = c;
  const float q = r.top + 47;
  l.header_line = q;
  l.cover = {r.left, r.top, r.right, r.bottom - l.margin.y};
  l.emblem_centre = {c.left + 19, q};
  l.emblem_radius = 18;
  l.wordmark_anchor = {c.left + 52, q};
  l.settings_button = Rect::centred({c.right - 13, q}, 40, 40);
  l.language_en = Rect::centred({c.right - 100, q}, 34, 36);
  l.language_de = Rect::centred({c.right - 64, q}, 34, 36);
  l.separator_x = c.right - 136;
  l.status_anchor = {c.right - 160, q};
  const float span = c.bottom - r.top;
  // The smaller of a width rule and a clamped height rule: a 1024 by 640 panel gives about 111.7
  // against 114.2, so the width decides.
  l.title_size = std::min(0.122f * c.width(), std::clamp(0.215f * span, 72.0f, 122.0f));
  l.title_anchor = {c.left - 4, r.top + 0.44f * span};
  l.facts_offset = 0.78f * l.title_size;
  const float b = c.bottom - 110;
  l.status_top = b;
  l.main_button = {c.left, b, c.left + 238, b + 56};
  l.offline_button = Rect::centred({l.main_button.right + 88, b + 28}, 134, 38);
  l.bar_left = c.left;
  l.bar_right = c.left + std::min(c.width() - 290, 428.0f);
  // The notes teaser lives in the uncovered band under the art.
  l.teaser_top = c.bottom + 20;
  l.notes_width = c.width() - 195;
  // The middle of the bottom band, which is as high as the vertical margin.
  const float band_centre = c.bottom + l.margin.y / 2;
  l.notes_button = {c.right - 160, band_centre - 23, c.right, band_centre + 23};
  return l;
}

}  // namespace vendrel::gui
