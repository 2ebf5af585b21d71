// The progress of a running transfer on the launcher's button in the desktop's task bar.
//
// Windows: the taskbar button's own progress bar (ITaskbarList3), green while it runs, yellow
// while paused. Linux has no freedesktop standard for this; the one that docks and task bars
// share is the launcher-entry signal (com.canonical.Unity.LauncherEntry on the session bus),
// which KDE Plasma, Ubuntu's dock, Dash to Dock and Plank show on the button of the desktop
// entry "vendrel-launcher.desktop" (the one the desktop shortcut and the Debian package
// install). It has no paused look: a paused transfer keeps its bar. A desktop without it, or
// a session without a bus, shows nothing.
#pragma once

#include <cstdint>
#include <memory>

namespace vendrel::platform {

enum class TaskbarState : unsigned char {
  none,           // no bar
  normal,         // a bar at `fraction`
  paused,         // a bar at `fraction`, in the paused look where the desktop has one
  indeterminate,  // work without a known total yet
};

struct TaskbarProgress {
  TaskbarState state = TaskbarState::none;
  double fraction = 0;  // 0 to 1
  bool operator==(const TaskbarProgress&) const = default;
};

class TaskbarButton {
 public:
  // For the window `native_window` (its HWND on Windows; unused on Linux, where the desktop
  // entry names the button). Never fails: where the desktop offers nothing, show() does
  // nothing. Window thread only, like show().
  static std::unique_ptr<TaskbarButton> open(std::uintptr_t native_window);
  TaskbarButton(const TaskbarButton&) = delete;
  TaskbarButton& operator=(const TaskbarButton&) = delete;
  // Takes the bar away.
  ~TaskbarButton();

  // Shows `progress`; does nothing when it is what is shown already. Never blocks: on Linux
  // a thread of its own talks to the bus.
  void show(const TaskbarProgress& progress);

  struct State;

 private:
  explicit TaskbarButton(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  TaskbarProgress shown_;
};

}  // namespace vendrel::platform
