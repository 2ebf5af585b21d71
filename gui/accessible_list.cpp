/*
 * Collects a frame's controls as a flat list, each item naming its dialog by index, and finds the
 * widget behind a pressed id. A frame begins with clear(); begin_dialog() and end_dialog() bracket
 * a dialog's add() calls. Items and widget ids share indexes across two vectors, so both must grow
 * and empty together.
 */
#include "gui/accessible_list.h"

#include <algorithm>
#include <cmath>

namespace vendrel::gui {

using platform::AccessibleItem;
using platform::AccessibleRole;

namespace {

// Whole pixels that cover the control: a screen reader's highlight should not cut it off.
void set_bounds(AccessibleItem& item, Rect bounds) {
  const int left = static_cast<int>(std::floor(bounds.left));
  const int top = static_cast<int>(std::floor(bounds.top));
  item.x = left;
  item.y = top;
  // Taken from the rounded edges: 0.6 to 1.2 needs 2 pixels, though the width alone would round up
  // to 1.
  item.width = std::max(0, static_cast<int>(std::ceil(bounds.right)) - left);
  item.height = std::max(0, static_cast<int>(std::ceil(bounds.bottom)) - top);
}

}  // namespace

void AccessibleList::clear() {
  items_.clear();
  widgets_.clear();
  dialog_ = -1;
}

int AccessibleList::add(std::string id, AccessibleRole role, std::string_view name, Rect bounds,
                        std::uint32_t widget) {
  AccessibleItem& item = items_.emplace_back();
  item.id = std::move(id);
  item.role = role;
  item.name = std::string(name);
  set_bounds(item, bounds);
  item.container = dialog_;
  widgets_.push_back(widget);
  return static_cast<int>(items_.size()) - 1;
}

void AccessibleList::begin_dialog(std::string id, std::string_view name) {
  // add() reads dialog_ before this assignment, so the new dialog's container is the one around
  // it, or -1.
  dialog_ = add(std::move(id), AccessibleRole::dialog, name, {});
}

void AccessibleList::end_dialog(Rect bounds) {
  if (dialog_ < 0) return;
  set_bounds(items_[static_cast<std::size_t>(dialog_)], bounds);
  dialog_ = items_[static_cast<std::size_t>(dialog_)].container;
}

std::optional<std::uint32_t> AccessibleList::press_target(std::string_view id) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const AccessibleItem& item = items_[i];
    // A repeated id is decided by its first item.
    if (item.id != id) continue;
    if (!platform::is_pressable(item.role) || !item.enabled || widgets_[i] == 0)
      return std::nullopt;
    return widgets_[i];
  }
  return std::nullopt;
}

}  // namespace vendrel::gui
