// What changed between two descriptions of the window (see accessibility.h): the part of
// announcing changes to screen readers that both systems' interfaces share. Pure, so it is
// tested as a table without a desktop.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "desktop/accessibility.h"

namespace vendrel::platform {

struct AccessibleChanges {
  // A control in both lists, and which of its properties differ. Where it sits (`container`)
  // is left to each interface, whose tree follows the list's shape as a whole.
  struct Kept {
    std::size_t before = 0;  // index into the earlier list
    std::size_t after = 0;   // index into the later list
    bool name = false;
    bool value = false;
    bool role = false;
    bool enabled = false;
    bool checked = false;
    bool focused = false;
    bool bounds = false;  // position or size

    bool any() const { return name || value || role || enabled || checked || focused || bounds; }
    bool operator==(const Kept&) const = default;
  };

  // Indices into the earlier list of every item whose id the later one lacks.
  std::vector<std::size_t> removed{};
  // Indices into the later list of the items whose id the earlier one lacks.
  std::vector<std::size_t> added{};
  // Every id in both lists, in the later list's order, changed or not.
  std::vector<Kept> kept{};
  // Indices into the later list of items whose id an earlier item of that list already has.
  // A screen reader tells controls apart by id, so the first item of an id is the control and
  // the others are described nowhere else here.
  std::vector<std::size_t> repeated{};

  bool operator==(const AccessibleChanges&) const = default;
};

// Items are matched by id; within either list the first item of an id stands for it.
[[nodiscard]] AccessibleChanges accessible_changes(std::span<const AccessibleItem> before,
                                                   std::span<const AccessibleItem> after);

}  // namespace vendrel::platform
