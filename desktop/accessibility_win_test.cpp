#include <windows.h>

#include <oleacc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/accessibility.h"
#include "platform/program_output.h"

namespace vendrel::platform {
namespace {

constexpr wchar_t window_class[] = L"VendrelAccessibilityTestWindow";
constexpr char title[] = "Accessibility test";
constexpr UINT run_task = WM_APP + 1;  // lparam: the std::function to run
constexpr UINT woken = WM_APP + 2;

AccessibleItem item(std::string id, AccessibleRole role, std::string name, int x, int y, int width,
                    int height) {
  AccessibleItem made;
  made.id = std::move(id);
  made.role = role;
  made.name = std::move(name);
  made.x = x;
  made.y = y;
  made.width = width;
  made.height = height;
  return made;
}

// The screen of a small launcher: a header with the language switch, the main button, a
// status line, a progress bar, settings, and a dialog over them.
std::vector<AccessibleItem> screen() {
  std::vector<AccessibleItem> items;
  items.push_back(item("language-en", AccessibleRole::radio_button, "English", 300, 10, 30, 20));
  items.back().checked = true;
  items.push_back(item("language-de", AccessibleRole::radio_button, "Deutsch", 340, 10, 30, 20));
  items.push_back(item("status", AccessibleRole::text, "Ready to install", 20, 150, 200, 20));
  items.push_back(item("main-button", AccessibleRole::button, "Install", 20, 180, 238, 56));
  items.back().focused = true;
  items.push_back(item("repair", AccessibleRole::button, "Repair", 270, 180, 90, 30));
  items.back().enabled = false;
  // Its container is no dialog: a reader finds it beside the others.
  items.push_back(item("repair-note", AccessibleRole::text, "Nothing to repair", 270, 215, 90, 15));
  items.back().container = 4;
  items.push_back(item("progress", AccessibleRole::progress_bar, "Download", 20, 250, 300, 10));
  items.back().value = "42%";
  items.push_back(item("limit", AccessibleRole::check_box, "Limit speed", 20, 265, 120, 20));
  items.back().checked = true;
  items.push_back(item("speed", AccessibleRole::combo_box, "Speed", 150, 265, 120, 20));
  items.back().value = "1 MiB/s";
  items.push_back(item("quit", AccessibleRole::button, "Quit", 330, 265, 50, 20));
  items.push_back(
      item("welcome", AccessibleRole::dialog, "Willkommen – Welcome", 60, 40, 260, 120));
  items.push_back(
      item("welcome-text", AccessibleRole::text, "Vendrel needs 2 GB", 70, 60, 240, 20));
  items.back().container = 10;
  items.push_back(item("start", AccessibleRole::button, "Start installation", 70, 110, 150, 30));
  items.back().container = 10;
  return items;
}

std::size_t index_of(const std::vector<AccessibleItem>& items, const std::string& id) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].id == id) return i;
  return items.size();
}

enum class Closing : unsigned char { description_first, window_first };

// What the window does when a control is pressed, as the launcher's screens would: the language
// switch renames, the welcome dialog's button closes it and the focus goes to another control,
// the main button opens a dialog that Cancel closes, "Quit" takes the description away (or the
// window, then the description).
void react(const std::string& pressed, std::vector<AccessibleItem>& items) {
  const auto at = [&](const std::string& id) -> AccessibleItem& {
    return items[index_of(items, id)];
  };
  if (pressed == "language-de") {
    at("language-en").checked = false;
    at("language-de").checked = true;
    at("main-button").name = "Installieren";
  } else if (pressed == "start") {
    std::erase_if(items, [](const AccessibleItem& i) {
      return i.id.starts_with("welcome") || i.id == "start";
    });
    at("main-button").focused = false;
    at("status").name = "Installing";
    at("progress").focused = false;
    at("limit").focused = true;
  } else if (pressed == "main-button") {
    // A dialog of its own opens, none of its controls focused yet.
    for (AccessibleItem& each : items) each.focused = false;
    items.push_back(item("install", AccessibleRole::dialog, "Install Vendrel", 200, 60, 180, 100));
    items.push_back(item("cancel", AccessibleRole::button, "Cancel", 210, 120, 80, 30));
    items.back().container = static_cast<int>(items.size()) - 2;
  } else if (pressed == "cancel") {
    std::erase_if(items,
                  [](const AccessibleItem& i) { return i.id == "install" || i.id == "cancel"; });
  } else if (pressed == "limit") {
    at("limit").checked = !at("limit").checked;
  } else if (pressed == "speed") {
    at("speed").value = "2 MiB/s";
    at("progress").value = "43%";
  }
}

// A described window on a thread of its own, the way the launcher's window thread runs: it
// takes the presses when woken and publishes its answer.
class DescribedWindow {
 public:
  explicit DescribedWindow(Closing closing = Closing::description_first) : closing_(closing) {
    std::promise<void> ready;
    auto opened = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    opened.wait();
    // Wine makes windows only on a display (the test runs on one of its own).
    if (window_ == nullptr) ADD_FAILURE() << "the window did not open";
  }

  ~DescribedWindow() {
    // The thread dispatches until the end, also after its window went: a reader in another
    // process releasing what it held calls into this thread's apartment, which a thread that
    // has ended cannot answer (under Wine the reader then waits for good).
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

  // Runs `task` on the window thread and waits for it.
  void on_window(const std::function<void()>& task) {
    SendMessageW(window_, run_task, 0, reinterpret_cast<LPARAM>(&task));
  }

  std::vector<std::string> presses() {
    std::lock_guard lock(mutex_);
    return presses_;
  }

  HWND window() const { return window_; }
  std::unique_ptr<AccessibleWindow>& description() { return description_; }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<DescribedWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case WM_NCCREATE:
        SetWindowLongPtrW(
            hwnd, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
        break;
      case run_task:
        (*reinterpret_cast<const std::function<void()>*>(lparam))();
        return 0;
      case woken:
        self->take_presses();
        return 0;
      case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  void take_presses() {
    if (description_ == nullptr) return;
    for (const std::string& id : description_->take_actions()) {
      {
        std::lock_guard lock(mutex_);
        presses_.push_back(id);
      }
      if (id == "quit") {
        if (closing_ == Closing::window_first) DestroyWindow(window_);
        description_.reset();
        return;
      }
      react(id, items_);
      description_->publish(items_);
    }
  }

  void run(std::promise<void>& ready) {
    thread_id_ = GetCurrentThreadId();
    WNDCLASSEXW registered{};
    registered.cbSize = sizeof(registered);
    registered.lpfnWndProc = procedure;
    registered.hInstance = GetModuleHandleW(nullptr);
    registered.lpszClassName = window_class;
    RegisterClassExW(&registered);
    RECT outer{0, 0, 400, 300};
    AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
    window_ = CreateWindowExW(0, window_class, L"Accessibility test", WS_OVERLAPPEDWINDOW, 120, 90,
                              outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                              registered.hInstance, this);
    HWND window = window_;
    description_ = AccessibleWindow::open(reinterpret_cast<std::uintptr_t>(window), title,
                                          [window] { PostMessageW(window, woken, 0, 0); });
    items_ = screen();
    description_->publish(items_);
    ready.set_value();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    description_.reset();
  }

  Closing closing_;
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
  std::unique_ptr<AccessibleWindow> description_;
  std::vector<AccessibleItem> items_;
  std::mutex mutex_;
  std::vector<std::string> presses_;
};

// Whether `holds` comes true while the window thread works on, within a generous minute.
bool eventually(const std::function<bool()>& holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The reader, a screen reader's view from a process of its own.
ProgramOutput read(std::vector<std::string> steps) {
  std::vector<std::string> arguments{"--title", title, "--timeout", "60"};
  arguments.insert(arguments.end(), steps.begin(), steps.end());
  std::filesystem::path reader(VENDREL_ACCESSIBILITY_READER);
  // The build names it by its host path; Wine shows the host's root as drive Z:.
  if (reader.native().starts_with(L"/")) reader = std::filesystem::path(L"Z:" + reader.native());
  auto output = run_for_output(reader, arguments);
  EXPECT_TRUE(output) << output.error().text();
  return output ? *output : ProgramOutput{1, "", "the reader did not run"};
}

TEST(accessibility,
     a_reader_in_another_process_reads_each_control_with_role_name_value_state_place) {
  DescribedWindow window;
  const ProgramOutput output = read({"tree", "check"});
  ASSERT_EQ(output.exit_code, 0u) << output.err;
  EXPECT_EQ(output.out,
            "client \"Accessibility test\" focusable at 0,0 400x300\n"
            "  radio button \"English\" focusable checked at 300,10 30x20\n"
            "  radio button \"Deutsch\" focusable at 340,10 30x20\n"
            "  static text \"Ready to install\" readonly at 20,150 200x20\n"
            "  push button \"Install\" focusable focused at 20,180 238x56\n"
            "  push button \"Repair\" focusable unavailable at 270,180 90x30\n"
            "  static text \"Nothing to repair\" readonly at 270,215 90x15\n"
            "  progress bar \"Download\" value=\"42%\" readonly at 20,250 300x10\n"
            "  check button \"Limit speed\" focusable checked at 20,265 120x20\n"
            "  combo box \"Speed\" value=\"1 MiB/s\" focusable at 150,265 120x20\n"
            "  push button \"Quit\" focusable at 330,265 50x20\n"
            "  dialog \"Willkommen – Welcome\" at 60,40 260x120\n"
            "    static text \"Vendrel needs 2 GB\" readonly at 70,60 240x20\n"
            "    push button \"Start installation\" focusable at 70,110 150x30\n"
            "structure agrees\n");
}

TEST(accessibility, the_reader_finds_the_focus_and_the_control_under_a_point) {
  DescribedWindow window;
  struct Case {
    std::vector<std::string> steps;
    std::string expected;
  };
  const Case cases[] = {
      {{"focus"}, "focus: push button \"Install\" focusable focused at 20,180 238x56\n"},
      {{"hit", "25", "185"}, "hit: push button \"Install\" focusable focused at 20,180 238x56\n"},
      {{"hit", "257", "235"}, "hit: push button \"Install\" focusable focused at 20,180 238x56\n"},
      // Past the button's last pixel.
      {{"hit", "258", "200"}, "hit: client \"Accessibility test\" focusable at 0,0 400x300\n"},
      // The dialog lies over the status line; inside it, its button.
      {{"hit", "100", "155"}, "hit: dialog \"Willkommen – Welcome\" at 60,40 260x120\n"},
      {{"hit", "100", "120"},
       "hit: push button \"Start installation\" focusable at 70,110 150x30\n"},
      {{"hit", "275", "220"}, "hit: static text \"Nothing to repair\" readonly at 270,215 90x15\n"},
      {{"hit", "-5", "10"}, "hit: none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.front() + (c.steps.size() > 1 ? " " + c.steps[1] + "," + c.steps[2] : ""));
    const ProgramOutput output = read(c.steps);
    EXPECT_EQ(output.exit_code, 0u) << output.err;
    EXPECT_EQ(output.out, c.expected);
  }
}

TEST(accessibility, a_press_from_another_process_reaches_the_window_and_its_answer_is_read) {
  struct Case {
    std::string press;
    std::string answer;  // a line of the tree once the window answered
  };
  const Case cases[] = {
      {"Deutsch", "push button \"Installieren\" focusable focused"},
      {"Deutsch", "radio button \"Deutsch\" focusable checked"},
      {"Start installation", "check button \"Limit speed\" focusable focused checked"},
      {"Limit speed", "check button \"Limit speed\" focusable at"},
      {"Speed", "combo box \"Speed\" value=\"2 MiB/s\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press);
    DescribedWindow window;
    const ProgramOutput output = read({"press", c.press, "wait", c.answer});
    EXPECT_EQ(output.exit_code, 0u) << output.err;
    EXPECT_NE(output.out.find(c.answer), std::string::npos) << output.out;
  }
}

TEST(accessibility, what_cannot_be_pressed_refuses_and_the_window_hears_nothing) {
  struct Case {
    std::string press;
    std::string refusal;
  };
  const Case cases[] = {
      {"Repair", "0x80004005"},                // unavailable: E_FAIL
      {"Ready to install", "0x80020003"},      // static text: DISP_E_MEMBERNOTFOUND
      {"Download", "0x80020003"},              // a progress bar
      {"Willkommen – Welcome", "0x80020003"},  // a dialog
      {"Accessibility test", "0x80020003"},    // the window's client
  };
  DescribedWindow window;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press);
    const ProgramOutput output = read({"press", c.press});
    EXPECT_EQ(output.exit_code, 1u);
    EXPECT_NE(output.err.find(c.refusal), std::string::npos) << output.err;
  }
  // A press that is taken comes after them, and is the only one the window hears.
  EXPECT_EQ(read({"press", "Quit"}).exit_code, 0u);
  EXPECT_TRUE(eventually([&] { return !window.presses().empty(); }));
  EXPECT_EQ(window.presses(), std::vector<std::string>{"quit"});
}

TEST(accessibility, changes_are_announced_with_ids_a_reader_resolves_to_the_changed_control) {
  struct Heard {
    std::string kind;
    std::string line;  // part of the line of the object the event names
  };
  struct Step {
    std::string press;
    std::vector<Heard> heard;
  };
  const Step steps[] = {
      {"Deutsch",
       {{"name", "push button \"Installieren\""},
        {"state", "radio button \"Deutsch\" focusable checked"},
        {"state", "radio button \"English\" focusable at"}}},
      {"Speed",
       {{"value", "combo box \"Speed\" value=\"2 MiB/s\""},
        {"value", "progress bar \"Download\" value=\"43%\""}}},
      {"Start installation",
       {{"focus", "check button \"Limit speed\" focusable focused checked"},
        {"name", "static text \"Installing\""},
        {"reorder", "client \"Accessibility test\""}}},
      // A dialog opening takes the focus before any control in it does, and gives it back to
      // the window as it closes.
      {"Installieren", {{"focus", "dialog \"Install Vendrel\" focused"}}},
      {"Cancel", {{"focus", "client \"Accessibility test\""}}},
  };
  DescribedWindow window;
  // One reader hears them all, as a screen reader listens all along.
  std::vector<std::string> arguments{"listen"};
  for (const Step& step : steps) {
    arguments.insert(arguments.end(), {"press", step.press});
    for (const Heard& heard : step.heard)
      arguments.insert(arguments.end(), {"heard", heard.kind, heard.line});
  }
  const ProgramOutput output = read(arguments);
  EXPECT_EQ(output.exit_code, 0u) << output.err << output.out;
}

TEST(accessibility,
     an_object_held_from_another_process_fails_once_the_window_or_its_description_goes) {
  for (const Closing closing : {Closing::description_first, Closing::window_first}) {
    SCOPED_TRACE(closing == Closing::window_first ? "window first" : "description first");
    DescribedWindow window(closing);
    const ProgramOutput output = read({"hold", "press", "Quit", "gone"});
    EXPECT_EQ(output.exit_code, 0u) << output.err;
    EXPECT_EQ(output.out,
              "holding \"Accessibility test\"\npressed \"Quit\"\nthe held object fails\n");
  }
}

TEST(accessibility,
     objects_held_in_the_window_thread_fail_as_disconnected_once_the_description_goes) {
  DescribedWindow window;
  window.on_window([&] {
    IAccessible* client = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(window.window(), static_cast<DWORD>(OBJID_CLIENT),
                                         __uuidof(IAccessible), reinterpret_cast<void**>(&client)),
              S_OK);
    VARIANT fourth;
    VariantInit(&fourth);
    fourth.vt = VT_I4;
    fourth.lVal = 4;
    IDispatch* button = nullptr;
    ASSERT_EQ(client->get_accChild(fourth, &button), S_OK);
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    IAccessible* main_button = nullptr;
    ASSERT_EQ(button->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&main_button)),
              S_OK);
    button->Release();
    ASSERT_EQ(main_button->get_accName(self, &name), S_OK);
    EXPECT_EQ(std::wstring(name), L"Install");
    SysFreeString(name);

    window.description().reset();
    struct Read {
      IAccessible* object;
      const char* what;
    };
    for (const Read& read : {Read{client, "client"}, Read{main_button, "main button"}}) {
      SCOPED_TRACE(read.what);
      name = nullptr;
      EXPECT_EQ(read.object->get_accName(self, &name), CO_E_OBJNOTCONNECTED);
      EXPECT_EQ(name, nullptr);
      long count = -1;
      EXPECT_EQ(read.object->get_accChildCount(&count), CO_E_OBJNOTCONNECTED);
      EXPECT_EQ(read.object->accDoDefaultAction(self), CO_E_OBJNOTCONNECTED);
    }
    main_button->Release();
    client->Release();
    // The window still answers, now with the system's own description of a plain window.
    IAccessible* plain = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(window.window(), static_cast<DWORD>(OBJID_CLIENT),
                                         __uuidof(IAccessible), reinterpret_cast<void**>(&plain)),
              S_OK);
    long count = -1;
    EXPECT_EQ(plain->get_accChildCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    plain->Release();
  });
}

}  // namespace
}  // namespace vendrel::platform
