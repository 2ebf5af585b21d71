#include "engine/settings_writes.h"

#include <utility>

namespace vendrel {

bool SettingsWrites::offer(Settings settings) {
  std::lock_guard lock(mutex_);
  waiting_ = std::move(settings);
  if (writer_running_) return false;
  writer_running_ = true;
  return true;
}

std::optional<Settings> SettingsWrites::next() {
  std::lock_guard lock(mutex_);
  std::optional<Settings> settings = std::move(waiting_);
  waiting_.reset();
  // Decided under the same lock as offer(), so a change never waits without a writer.
  if (!settings) writer_running_ = false;
  return settings;
}

}  // namespace vendrel
