// The launcher-entry signal on a session bus of the test's own.
#include "desktop/taskbar_progress.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "testing/scoped_environment.h"

namespace vendrel::platform {
namespace {

// A dbus-daemon with a session bus of its own, ended with the test.
class PrivateBus {
 public:
  PrivateBus() {
    // With --nofork the daemon stays the pipe's child and keeps running while the test reads. If
    // it cannot start, the pipe still opens but yields no line, and the address stays empty.
    output_ =
        ::popen("dbus-daemon --session --nofork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (output_ == nullptr) return;
    char line[512];
    // The address comes first and the process id second; each read waits until the daemon has
    // printed its line.
    if (std::fgets(line, sizeof line, output_) != nullptr) address_ = trimmed(line);
    if (std::fgets(line, sizeof line, output_) != nullptr) pid_ = std::stoi(trimmed(line));
  }
  ~PrivateBus() {
    // The signal goes first because pclose() waits for the child to end, which the daemon would
    // not do by itself.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (output_ != nullptr) ::pclose(output_);
  }
  const std::string& address() const { return address_; }

 private:
  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  FILE* output_ = nullptr;
  std::string address_;
  int pid_ = 0;
};

// The optionals tell a key that was absent from the signal apart from one sent as 0 or false.
struct Update {
  std::string uri;
  std::optional<double> progress;
  std::optional<bool> visible;
};

// Gives nothing for other messages, such as those the bus itself sends to a new connection, so
// next_update() can pass over them.
std::optional<Update> read_update(DBusMessage* message) {
  if (!dbus_message_is_signal(message, "com.canonical.Unity.LauncherEntry", "Update"))
    return std::nullopt;
  Update update;
  DBusMessageIter arguments;
  if (!dbus_message_iter_init(message, &arguments) ||
      dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_STRING)
    return std::nullopt;
  const char* uri = nullptr;
  dbus_message_iter_get_basic(&arguments, &uri);
  // Copied into the string here, since the pointer is into the message, which next_update()
  // releases right after.
  update.uri = uri;
  dbus_message_iter_next(&arguments);
  DBusMessageIter properties;
  dbus_message_iter_recurse(&arguments, &properties);
  while (dbus_message_iter_get_arg_type(&properties) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_recurse(&properties, &entry);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    // The value sits inside a variant, one level below its key, and has to be entered before it
    // can be read.
    dbus_message_iter_recurse(&entry, &variant);
    if (std::string(key) == "progress") {
      double value = 0;
      dbus_message_iter_get_basic(&variant, &value);
      update.progress = value;
    } else if (std::string(key) == "progress-visible") {
      // libdbus writes a boolean as a four-byte dbus_bool_t, which would overrun a plain bool.
      dbus_bool_t value = FALSE;
      dbus_message_iter_get_basic(&variant, &value);
      update.visible = value != FALSE;
    }
    dbus_message_iter_next(&properties);
  }
  return update;
}

// The next launcher-entry signal the listener hears, waiting up to 30 seconds.
std::optional<Update> next_update(DBusConnection* listener) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits at most 100 ms at a time, so the deadline is looked at again even on a silent bus.
    dbus_connection_read_write(listener, 100);
    while (DBusMessage* message = dbus_connection_pop_message(listener)) {
      std::optional<Update> update = read_update(message);
      dbus_message_unref(message);
      // Returns at the first match; later signals stay queued in the connection for the next call.
      if (update) return update;
    }
  }
  return std::nullopt;
}

TEST(TaskbarProgress, the_launcher_entry_signal_carries_the_bar_and_takes_it_away) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon cannot start here";
  // Set before the button exists, because its thread reads the variable when the first progress
  // arrives.
  testing::ScopedEnvironment environment("DBUS_SESSION_BUS_ADDRESS", bus.address());

  DBusError error;
  dbus_error_init(&error);
  DBusConnection* listener = dbus_connection_open_private(bus.address().c_str(), &error);
  ASSERT_NE(listener, nullptr) << error.message;
  // A connection opened by address is not yet known to the bus; it must register before it can add
  // a match.
  ASSERT_TRUE(dbus_bus_register(listener, &error)) << error.message;
  // Passing an error makes this call wait for the bus's reply, so the match is in force before the
  // first signal is sent.
  dbus_bus_add_match(listener, "type='signal',interface='com.canonical.Unity.LauncherEntry'",
                     &error);
  ASSERT_FALSE(dbus_error_is_set(&error)) << error.message;
  dbus_connection_flush(listener);

  // Each step differs from the one before, the first from the initial `none`, or show() would send
  // nothing. The fractions are exact in binary, so they can be compared with ==. The last step
  // leaves a bar up for closing to remove.
  struct Step {
    TaskbarProgress shown;
    double progress;
    bool visible;
  } steps[] = {
      {{TaskbarState::indeterminate, 0}, 0.0, true},
      {{TaskbarState::normal, 0.25}, 0.25, true},
      // No paused look in the signal: the bar stays.
      {{TaskbarState::paused, 0.5}, 0.5, true},
      {{TaskbarState::none, 0}, 0.0, false},
      {{TaskbarState::normal, 0.75}, 0.75, true},
  };
  {
    auto button = TaskbarButton::open(0);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.progress);
      button->show(step.shown);
      // Shown again unchanged, nothing more is sent: the next signal is the next step's.
      button->show(step.shown);
      // Waiting here keeps the steps apart: the button holds only the newest pending progress, so
      // steps shown in a rush could merge into one signal.
      const std::optional<Update> update = next_update(listener);
      ASSERT_TRUE(update.has_value());
      EXPECT_EQ(update->uri, "application://vendrel-launcher.desktop");
      EXPECT_EQ(update->progress, step.progress);
      EXPECT_EQ(update->visible, step.visible);
    }
  }
  // The launcher closes: the bar goes with it.
  const std::optional<Update> last = next_update(listener);
  ASSERT_TRUE(last.has_value());
  // The button's destructor joined its thread at the end of the block, and that thread sends an
  // empty progress before it ends.
  EXPECT_EQ(last->visible, false);

  // A private connection must be closed before its last reference is dropped.
  dbus_connection_close(listener);
  dbus_connection_unref(listener);
  dbus_error_free(&error);
}

// The address is not empty, so the button's thread does try to connect, fails, and goes on without
// a bus. The test passes by ending: the destructor joins that thread, so a connection that hung
// would hang the test.
TEST(TaskbarProgress, without_a_session_bus_nothing_is_shown_and_nothing_waits) {
  testing::ScopedEnvironment environment("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  environment.unset("DISPLAY");
  auto button = TaskbarButton::open(0);
  button->show({TaskbarState::normal, 0.5});
  button->show({TaskbarState::none, 0});
}

}  // namespace
}  // namespace vendrel::platform
