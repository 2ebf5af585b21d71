/*
 * Compares two lists by id in three passes: it indexes the earlier list, sorts the later list's
 * items into repeated, added or kept, then collects the earlier items whose id never turned up.
 */
#include "desktop/accessible_changes.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vendrel::platform {

AccessibleChanges accessible_changes(std::span<const AccessibleItem> before,
                                     std::span<const AccessibleItem> after) {
  // `emplace` leaves an existing key alone, so the lowest index of an id wins. The keys view the
  // callers' strings.
  std::unordered_map<std::string_view, std::size_t> first_before;
  for (std::size_t i = 0; i < before.size(); ++i) first_before.emplace(before[i].id, i);
  std::unordered_set<std::string_view> in_after;

  AccessibleChanges changes;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const AccessibleItem& now = after[i];
    // Tested before the lookup, or a second item of an id would also count as added or kept.
    if (!in_after.insert(now.id).second) {
      changes.repeated.push_back(i);
      continue;
    }
    const auto found = first_before.find(now.id);
    if (found == first_before.end()) {
      changes.added.push_back(i);
      continue;
    }
    const AccessibleItem& was = before[found->second];
    changes.kept.push_back({
        .before = found->second,
        .after = i,
        .name = was.name != now.name,
        .value = was.value != now.value,
        .role = was.role != now.role,
        .enabled = was.enabled != now.enabled,
        .checked = was.checked != now.checked,
        .focused = was.focused != now.focused,
        .bounds =
            was.x != now.x || was.y != now.y || was.width != now.width || was.height != now.height,
    });
  }
  // Needs `in_after` complete. Repeats count singly: two earlier items of one lost id give {0, 1}.
  for (std::size_t i = 0; i < before.size(); ++i)
    if (!in_after.contains(before[i].id)) changes.removed.push_back(i);
  return changes;
}

}  // namespace vendrel::platform
