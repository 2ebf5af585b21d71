// Files of a new build flushed to disk while the rest of the build is still being written, so
// the disk writes back what is finished instead of all of it at the end.
//
// One object per assembly; any thread may hand in a file, the thread that made the object
// waits for the end. Flush threads are its own; they end by the time finish() returns or the
// object is destroyed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/file_link.h"
#include "platform/volume_flush.h"
#include "transfer/job_progress.h"

namespace vendrel {

class BackgroundFlush {
 public:
  // `items`: how many items the package has (the indexes handed in). Starts up to `threads`
  // flush threads (fewer when the system refuses; with none, finish() flushes on its caller).
  // `volume_of`, when given, is a folder on the volume the files are written to, made before
  // the first of them: where the system flushes a volume at once and reports a failed
  // write-back through it (platform::VolumeFlush), the files are not flushed one by one:
  // finish() flushes the volume once instead, and a large file is only started on its way to
  // disk as it is handed in.
  BackgroundFlush(std::size_t items, unsigned threads, const std::filesystem::path& volume_of = {});
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;
  ~BackgroundFlush();

  // The written and closed file of item `index`, `bytes` long: flushed to disk on a flush
  // thread, its identity taken once it is on disk. Where the volume is flushed at the end, a
  // large file's write-back is started on a flush thread, and a small one only has its identity
  // taken, on the calling thread.
  void submit(std::size_t index, std::filesystem::path path, std::uint64_t bytes);

  // From now on every finished flush adds its bytes to `progress`, and so do those finished
  // before (the phase that waits for the flushes shows them).
  void report_to(JobProgress& progress);

  // Waits until every file handed in is on disk. The failure of the lowest failing index comes
  // back; a stop while waiting returns "Stopped" (the flush threads still end before the
  // object does). `seen` gets, per flushed item, its identity once it was on disk; called once.
  [[nodiscard]] Status finish(JobProgress& progress,
                              std::vector<std::optional<platform::FileIdentity>>& seen);

  // Whether finish() flushes the whole volume, folders and all, instead of each file.
  bool flushes_volume() const { return volume_.has_value(); }

 private:
  struct Job {
    std::size_t index;
    std::filesystem::path path;
    std::uint64_t bytes;
  };
  void run();
  void flush(Job job);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<Job> queue_;
  std::size_t pending_ = 0;  // handed in, not yet flushed
  bool closing_ = false;
  JobProgress* report_ = nullptr;
  std::uint64_t flushed_bytes_ = 0;
  std::optional<std::size_t> failed_index_;
  std::optional<Error> failure_;
  std::vector<std::optional<platform::FileIdentity>> seen_;
  std::optional<platform::VolumeFlush> volume_;
  std::vector<std::jthread> threads_;
};

}  // namespace vendrel
