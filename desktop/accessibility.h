// What a screen reader can read of the launcher's window. The toolkit draws every control
// itself and tells the desktop nothing, so the window describes its controls here once per
// frame, and the platform's accessibility interface serves that description: Microsoft Active
// Accessibility (IAccessible, answered from WM_GETOBJECT) on Windows, which every Windows screen
// reader reads; AT-SPI2 through ATK and its bridge on Linux, which Orca reads.
//
// The description is a flat list: the window's controls in reading order, each with the
// index of the dialog it belongs to (a dialog is itself an item), so both interfaces can build
// their tree from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vendrel::platform {

enum class AccessibleRole : unsigned char {
  button,
  radio_button,  // one of a group, `checked` when chosen (the language switch)
  check_box,
  combo_box,      // a drop-down; `value` is the chosen entry
  text,           // static text: a status line, a heading, an error
  editable_text,  // a single-line text field; `value` is what it holds
  progress_bar,   // `value` is the shown percentage
  dialog,         // a modal dialog; its controls name it as their container
};

// The roles a press acts on; text, progress bars and dialogs are only read.
constexpr bool is_pressable(AccessibleRole role) {
  return role == AccessibleRole::button || role == AccessibleRole::radio_button ||
         role == AccessibleRole::check_box || role == AccessibleRole::combo_box;
}

struct AccessibleItem {
  // Stable while the control is on screen ("main-button", "language-de", ...): screen readers
  // keep their place by it, and an action names the control by it.
  std::string id;
  AccessibleRole role = AccessibleRole::text;
  std::string name;   // UTF-8, what is read
  std::string value;  // UTF-8, may be empty
  // In the window's client area, in pixels.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool enabled = true;
  bool focused = false;  // has the keyboard focus
  bool checked = false;
  // Index into the list of the dialog this control sits in; -1 for the window itself.
  int container = -1;

  bool operator==(const AccessibleItem&) const = default;
};

class AccessibleWindow {
 public:
  // For the window `native_window` (its HWND on Windows; unused on Linux, where the
  // application is the root of its own tree), named `title`. Never fails: where the desktop
  // has no accessibility service, publish() keeps the list and nobody reads it. `wake` is called
  // from any thread when an assistive tool asks for an action, so that the frame loop looks
  // at take_actions() soon.
  static std::unique_ptr<AccessibleWindow> open(std::uintptr_t native_window, std::string title,
                                                std::function<void()> wake);
  AccessibleWindow(const AccessibleWindow&) = delete;
  AccessibleWindow& operator=(const AccessibleWindow&) = delete;
  ~AccessibleWindow();

  // Window thread, once per frame; cheap when the list has not changed. Changes of focus,
  // names and states are announced to listening tools.
  void publish(std::vector<AccessibleItem> items);

  // The ids of the controls that assistive tools asked to press since the last call, in the
  // order asked. Window thread.
  std::vector<std::string> take_actions();

  struct State;

 private:
  explicit AccessibleWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vendrel::platform
