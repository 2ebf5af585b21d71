#include "platform/log_file.h"

#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/folder_entries.h"
#include "platform/lock.h"
#include "platform/path_attributes.h"

namespace vendrel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Result<FileLock> wait_for_lock(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto lock = lock_file(path);
    if (lock || !lock.error().is(ErrorKind::already_running)) return lock;
    // Another process's append holds it for the length of one write.
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(std::move(lock).error().context("The log is busy"));
    std::this_thread::sleep_for(1ms);
  }
}

// Moves every file one step older; the oldest kept one is dropped.
Status move_aside(const fs::path& folder, int older_files) {
  if (older_files < 1) {
    VENDREL_TRY(remove_entry(folder / log_file_name()));
    return {};
  }
  VENDREL_TRY(remove_entry(folder / log_file_name(older_files)));
  for (int age = older_files - 1; age >= 0; --age) {
    const fs::path from = folder / log_file_name(age);
    VENDREL_TRY_ASSIGN(attributes, read_own_attributes(from));
    if (attributes.kind == PathKind::missing) continue;
    // A log lost in a power cut costs nothing a player needs: no flush.
    VENDREL_TRY(replace_file(from, folder / log_file_name(age + 1), Durability::cache));
  }
  return {};
}

}  // namespace

fs::path log_file_name(int age) {
  if (age <= 0) return "launcher.log";
  return "launcher." + std::to_string(age) + ".log";
}

Status append_log_record(const fs::path& folder, std::string_view record,
                         const LogFileLimits& limits) {
  if (record.empty()) return {};
  if (record.size() > limits.file_bytes) record = record.substr(0, limits.file_bytes);
  VENDREL_TRY_ASSIGN(lock, wait_for_lock(folder / "launcher.log.lock", limits.lock_wait));
  const fs::path newest = folder / log_file_name();
  VENDREL_TRY_ASSIGN(attributes, read_own_attributes(newest));
  if (attributes.kind == PathKind::file && attributes.size > 0 &&
      attributes.size + record.size() > limits.file_bytes)
    VENDREL_TRY(move_aside(folder, limits.older_files));
  VENDREL_TRY_ASSIGN(file, File::open_regular(newest, OpenMode::write_append));
  VENDREL_TRY(file.write_all(record));
  return file.close();
}

}  // namespace vendrel::platform
