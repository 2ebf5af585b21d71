// The window's description for screen readers, built anew each frame as the screens draw
// their controls, and the rule that turns a screen reader's press into the widget to press.
// No toolkit in here: a widget is the toolkit's id as a number. Window thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/accessibility.h"
#include "gui/layout.h"

namespace vendrel::gui {

class AccessibleList {
 public:
  // Drops the last frame's list; the screens then add this frame's controls in reading order.
  void clear();

  // Adds a control or a line at `bounds` (points of the window), inside the dialog begun last
  // if one is open. `widget` is the toolkit's id of what a press activates (0: nothing to
  // press). Returns its index.
  int add(std::string id, platform::AccessibleRole role, std::string_view name, Rect bounds,
          std::uint32_t widget = 0);
  // The item added last, to fill in its value and states.
  platform::AccessibleItem& last() { return items_.back(); }

  // A dialog, named by its heading: what is added until end_dialog() sits in it.
  void begin_dialog(std::string id, std::string_view name);
  // The dialog's frame is known once its contents are laid out.
  void end_dialog(Rect bounds);

  const std::vector<platform::AccessibleItem>& items() const { return items_; }

  // The widget a screen reader's press of `id` activates: a button, radio button, check box or
  // drop-down of the list as it stands, enabled and with a widget. None otherwise (the control
  // left the screen, is greyed out, or is only text), and the press is dropped, as a click on
  // it would do nothing.
  std::optional<std::uint32_t> press_target(std::string_view id) const;

 private:
  std::vector<platform::AccessibleItem> items_;
  std::vector<std::uint32_t> widgets_;  // beside items_
  int dialog_ = -1;
};

}  // namespace vendrel::gui
