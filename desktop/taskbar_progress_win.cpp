/*
 * Draws transfer progress on the window's taskbar button by direct COM calls on the calling
 * thread, with no worker in between. Opening joins COM and gets the taskbar object; if either the
 * object or its initialisation fails, the pointer stays null and showing progress does nothing.
 * Destroying the button clears the bar, then releases the object, then leaves COM.
 */
#include <windows.h>

#include <shobjidl.h>

#include "desktop/taskbar_progress.h"

namespace vendrel::platform {

struct TaskbarButton::State {
  HWND window = nullptr;
  ITaskbarList3* taskbar = nullptr;
  bool com = false;

  ~State() {
    if (taskbar != nullptr) {
      taskbar->SetProgressState(window, TBPF_NOPROGRESS);
      taskbar->Release();
    }
    if (com) CoUninitialize();
  }
};

TaskbarButton::TaskbarButton(std::unique_ptr<State> state) : state_(std::move(state)) {}
TaskbarButton::~TaskbarButton() = default;

std::unique_ptr<TaskbarButton> TaskbarButton::open(std::uintptr_t native_window) {
  auto state = std::make_unique<State>();
  state->window = reinterpret_cast<HWND>(native_window);
  // The window thread's apartment; a thread already in another one still reaches the shell.
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // True also for S_FALSE, when the thread had joined before: that call needs its CoUninitialize()
  // too, while a failed one must not have any.
  state->com = SUCCEEDED(joined);
  void* taskbar = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_ITaskbarList3, &taskbar))) {
    state->taskbar = static_cast<ITaskbarList3*>(taskbar);
    // HrInit() must succeed before any other method of the object is used.
    if (FAILED(state->taskbar->HrInit())) {
      state->taskbar->Release();
      state->taskbar = nullptr;
    }
  }
  return std::unique_ptr<TaskbarButton>(new TaskbarButton(std::move(state)));
}

void TaskbarButton::show(const TaskbarProgress& progress) {
  if (progress == shown_ || state_->taskbar == nullptr) return;
  shown_ = progress;
  ITaskbarList3& taskbar = *state_->taskbar;
  // The bar takes whole numbers, so the fraction is rounded to ten-thousandths: 0.25 becomes 2500
  // of 10000.
  constexpr ULONGLONG scale = 10000;
  switch (progress.state) {
    case TaskbarState::none:
      taskbar.SetProgressState(state_->window, TBPF_NOPROGRESS);
      return;
    case TaskbarState::indeterminate:
      taskbar.SetProgressState(state_->window, TBPF_INDETERMINATE);
      return;
    case TaskbarState::normal:
    case TaskbarState::paused:
      // The value first: setting it leaves the indeterminate look.
      taskbar.SetProgressValue(state_->window,
                               static_cast<ULONGLONG>(progress.fraction * scale + 0.5), scale);
      taskbar.SetProgressState(state_->window,
                               progress.state == TaskbarState::paused ? TBPF_PAUSED : TBPF_NORMAL);
      return;
  }
}

}  // namespace vendrel::platform
