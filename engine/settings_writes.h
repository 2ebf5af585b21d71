// The settings writes of one engine, kept in order and off the window thread. The window
// thread hands every change to offer(); one writer thread at a time takes them with next() and
// writes them. A change offered while a write runs waits, and a newer change replaces a waiting
// one: the file always ends with the newest settings, and no older write lands after a newer
// one.
#pragma once

#include <mutex>
#include <optional>

#include "shell/settings.h"

namespace vendrel {

class SettingsWrites {
 public:
  // Any thread. Queues `settings` in place of a waiting change. True when no writer is running:
  // the caller starts one, which calls next() until it answers nothing.
  [[nodiscard]] bool offer(Settings settings);

  // The writer thread: the settings to write next. Nothing when none wait; the writer then
  // ends, and the next offer() asks for a new one.
  std::optional<Settings> next();

 private:
  std::mutex mutex_;
  std::optional<Settings> waiting_;
  bool writer_running_ = false;
};

}  // namespace vendrel
