/*
 * Checks `accessible_changes` against a table of list pairs, each with the result it should give.
 * Many rows start from one shared list of three controls and alter a copy of it, so that a single
 * difference shows up in a single flag. A row spells out just the result lists that are filled and
 * the flags that are set; what it leaves out stands for empty or false and is compared as well.
 */
#include "desktop/accessible_changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vendrel::platform {
namespace {

using Items = std::vector<AccessibleItem>;
using Kept = AccessibleChanges::Kept;

// Every control gets the same role, position and size, so two made with the same id differ in
// their name alone, and a row that sets `y` to 21 or `width` to 101 is a real change from 20 or
// 100.
AccessibleItem control(std::string id, std::string name = "Install") {
  AccessibleItem item;
  item.id = std::move(id);
  item.role = AccessibleRole::button;
  item.name = std::move(name);
  item.x = 10;
  item.y = 20;
  item.width = 100;
  item.height = 30;
  return item;
}

// The rows refer to these by position: 0 is the main button, 1 the language, 2 the status.
// Reordering or extending the list shifts the expected indices throughout the table.
const Items window = {control("main-button"), control("language-en", "English"),
                      control("status", "Ready")};

// Works on a copy, so no row affects another. `index` is not checked and must be below the size of
// `window`.
Items changed(std::size_t index, const std::function<void(AccessibleItem&)>& change) {
  Items items = window;
  change(items[index]);
  return items;
}

// An item whose properties all stayed the same, though its place in the list may differ:
// `unchanged(2, 0)` is the third item moved to the front. It is still expected in `kept`, with no
// flag set.
Kept unchanged(std::size_t before, std::size_t after) { return {.before = before, .after = after}; }

TEST(AccessibleChanges, what_a_screen_reader_is_told_between_two_lists) {
  const struct {
    const char* what;
    Items before;
    Items after;
    // In `kept`, a row that writes only `{.name = true}` also states that both indices are 0,
    // their default. Items other than the first must therefore name `.before` and `.after`.
    AccessibleChanges expected;
  } cases[] = {
      {"the same list",
       window,
       window,
       {.kept = {unchanged(0, 0), unchanged(1, 1), unchanged(2, 2)}}},
      {"the first list", {}, window, {.added = {0, 1, 2}}},
      {"the window emptied", window, {}, {.removed = {0, 1, 2}}},
      {"one control goes and another comes",
       window,
       {control("main-button"), control("dialog-close", "Close"), control("status", "Ready")},
       {.removed = {1}, .added = {1}, .kept = {unchanged(0, 0), unchanged(2, 2)}}},
      {"the order changes",
       window,
       {window[2], window[0], window[1]},
       {.kept = {unchanged(2, 0), unchanged(0, 1), unchanged(1, 2)}}},
      {"a name",
       window,
       changed(0, [](AccessibleItem& i) { i.name = "Installieren"; }),
       {.kept = {{.name = true}, unchanged(1, 1), unchanged(2, 2)}}},
      {"a value",
       window,
       changed(0, [](AccessibleItem& i) { i.value = "43%"; }),
       {.kept = {{.value = true}, unchanged(1, 1), unchanged(2, 2)}}},
      {"a role",
       window,
       changed(0, [](AccessibleItem& i) { i.role = AccessibleRole::text; }),
       {.kept = {{.role = true}, unchanged(1, 1), unchanged(2, 2)}}},
      {"enabled",
       window,
       changed(0, [](AccessibleItem& i) { i.enabled = false; }),
       {.kept = {{.enabled = true}, unchanged(1, 1), unchanged(2, 2)}}},
      {"checked",
       window,
       changed(1, [](AccessibleItem& i) { i.checked = true; }),
       {.kept = {unchanged(0, 0), {.before = 1, .after = 1, .checked = true}, unchanged(2, 2)}}},
      {"the focus moves",
       window,
       changed(1, [](AccessibleItem& i) { i.focused = true; }),
       {.kept = {unchanged(0, 0), {.before = 1, .after = 1, .focused = true}, unchanged(2, 2)}}},
      {"a move",
       window,
       changed(2, [](AccessibleItem& i) { i.y = 21; }),
       {.kept = {unchanged(0, 0), unchanged(1, 1), {.before = 2, .after = 2, .bounds = true}}}},
      {"a resize",
       window,
       changed(2, [](AccessibleItem& i) { i.width = 101; }),
       {.kept = {unchanged(0, 0), unchanged(1, 1), {.before = 2, .after = 2, .bounds = true}}}},
      {"several properties of one control",
       window,
       changed(0,
               [](AccessibleItem& i) {
                 i.name = "Play";
                 i.focused = true;
                 // Moving `x` from 10 to 0 is enough to set `bounds`; the other three numbers stay
                 // as they were.
                 i.x = 0;
               }),
       {.kept = {{.name = true, .focused = true, .bounds = true},
                 unchanged(1, 1),
                 unchanged(2, 2)}}},
      // Only where it sits: the interface's tree follows the shape, not a property.
      {"a container",
       window,
       changed(2, [](AccessibleItem& i) { i.container = 0; }),
       {.kept = {unchanged(0, 0), unchanged(1, 1), unchanged(2, 2)}}},
      {"an id given twice: the first item is the control",
       window,
       {control("main-button", "Play"), control("main-button", "Install"), window[1], window[2]},
       {.kept = {{.name = true}, unchanged(1, 2), unchanged(2, 3)}, .repeated = {1}}},
      {"an id given twice before: the first item was the control",
       {control("main-button", "Play"), control("main-button", "Install")},
       {control("main-button", "Install")},
       {.kept = {{.name = true}}}},
      {"a new id given twice",
       {},
       {control("main-button"), control("main-button", "Play")},
       {.added = {0}, .repeated = {1}}},
      {"an id that went away given twice before",
       {control("main-button"), control("main-button", "Play")},
       {},
       {.removed = {0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const AccessibleChanges changes = accessible_changes(c.before, c.after);
    // The lists are compared in order, so the sequence of indices is part of what is tested, not
    // just which ones occur.
    EXPECT_EQ(changes.removed, c.expected.removed);
    EXPECT_EQ(changes.added, c.expected.added);
    EXPECT_EQ(changes.repeated, c.expected.repeated);
    // Stops the test on a mismatch, because the loop below uses one index for both lists and would
    // read past the end of the shorter one.
    ASSERT_EQ(changes.kept.size(), c.expected.kept.size());
    for (std::size_t i = 0; i < changes.kept.size(); ++i) {
      SCOPED_TRACE("kept " + std::to_string(i));
      // Compares the two indices along with the flags, so an item matched to the wrong earlier one
      // fails even if its properties agree.
      EXPECT_EQ(changes.kept[i], c.expected.kept[i]);
      EXPECT_EQ(changes.kept[i].any(), c.expected.kept[i].any());
    }
  }
}

}  // namespace
}  // namespace vendrel::platform
