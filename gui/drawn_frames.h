// Whether a frame would paint a different picture than the one on screen, so that a frame that
// changes nothing is neither rendered nor swapped: the window keeps showing the last one. Under
// software rendering the painting is nearly all of what an idle window costs. Window thread
// only.
#pragma once

#include <imgui/imgui.h>

#include <cstddef>
#include <vector>

namespace vendrel::gui {

class DrawnFrames {
 public:
  // Whether `data` paints a different picture than the last frame this said true for (always
  // true for the first frame and after forget()). Remembers `data`'s picture when it is.
  bool changed(const ImDrawData& data);

  // What the window shows is lost or out of date whatever the toolkit draws (the window was
  // exposed, resized or restored): the next frame is painted.
  void forget() { shown_valid_ = false; }

 private:
  std::vector<std::byte> shown_;  // the picture on screen, as its draw commands and vertices
  std::vector<std::byte> next_;
  bool shown_valid_ = false;
};

}  // namespace vendrel::gui
