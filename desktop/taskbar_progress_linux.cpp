#include <dbus/dbus.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop/taskbar_progress.h"

namespace vendrel::platform {
namespace {

constexpr const char* entry_uri = "application://vendrel-launcher.desktop";
constexpr const char* entry_path = "/com/canonical/unity/launcherentry/vendrel_launcher";
constexpr const char* entry_interface = "com.canonical.Unity.LauncherEntry";

void append_entry(DBusMessageIter& properties, const char* key, int type, const void* value) {
  const char signature[2] = {static_cast<char>(type), '\0'};
  DBusMessageIter entry;
  DBusMessageIter variant;
  dbus_message_iter_open_container(&properties, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  dbus_message_iter_append_basic(&variant, type, value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(&properties, &entry);
}

// Update(app_uri, {"progress": d, "progress-visible": b}).
void send_update(DBusConnection* bus, const TaskbarProgress& progress) {
  DBusMessage* message = dbus_message_new_signal(entry_path, entry_interface, "Update");
  if (message == nullptr) return;
  DBusMessageIter arguments;
  dbus_message_iter_init_append(message, &arguments);
  const char* uri = entry_uri;
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &uri);
  DBusMessageIter properties;
  dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &properties);
  // The signal has no look for work without a total: it shows an empty bar.
  const double value = progress.state == TaskbarState::indeterminate ? 0.0 : progress.fraction;
  const dbus_bool_t visible = progress.state != TaskbarState::none;
  append_entry(properties, "progress", DBUS_TYPE_DOUBLE, &value);
  append_entry(properties, "progress-visible", DBUS_TYPE_BOOLEAN, &visible);
  dbus_message_iter_close_container(&arguments, &properties);
  dbus_connection_send(bus, message, nullptr);
  dbus_connection_flush(bus);
  dbus_message_unref(message);
}

// Only a session that has a bus: without one, libdbus would start a bus of its own for the X
// display (its autolaunch), which outlives the launcher.
bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat status {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

// The bus is reached from a thread of its own: connecting waits for the bus's answer, which the
// window must not.
struct TaskbarButton::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<TaskbarProgress> pending;
  bool ending = false;
  std::thread thread;

  void run() {
    DBusConnection* bus = nullptr;
    bool tried = false;
    bool sent = false;
    while (true) {
      TaskbarProgress progress;
      bool last = false;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return pending.has_value() || ending; });
        last = ending;
        if (pending) {
          progress = *pending;
          pending.reset();
        } else if (!sent) {
          break;  // ending, and nothing was ever shown
        }
        // Ending: the bar goes away with the launcher.
        if (last) progress = {};
      }
      if (!tried) {
        tried = true;
        if (has_session_bus()) {
          DBusError error;
          dbus_error_init(&error);
          bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
          dbus_error_free(&error);
          if (bus != nullptr) dbus_connection_set_exit_on_disconnect(bus, FALSE);
        }
      }
      if (bus != nullptr) send_update(bus, progress);
      sent = true;
      if (last) break;
    }
    if (bus != nullptr) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
  }
};

TaskbarButton::TaskbarButton(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<TaskbarButton> TaskbarButton::open(std::uintptr_t) {
  auto state = std::make_unique<State>();
  try {
    state->thread = std::thread([raw = state.get()] { raw->run(); });
  } catch (const std::system_error&) {
    // Without the thread there is no bar; the launcher works the same.
  }
  return std::unique_ptr<TaskbarButton>(new TaskbarButton(std::move(state)));
}

TaskbarButton::~TaskbarButton() {
  if (!state_->thread.joinable()) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->ending = true;
  }
  state_->changed.notify_all();
  state_->thread.join();
}

void TaskbarButton::show(const TaskbarProgress& progress) {
  if (progress == shown_ || !state_->thread.joinable()) return;
  shown_ = progress;
  {
    std::lock_guard lock(state_->mutex);
    state_->pending = progress;  // only the newest counts
  }
  state_->changed.notify_all();
}

}  // namespace vendrel::platform
