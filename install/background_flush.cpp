#include "install/background_flush.h"

#include <chrono>
#include <system_error>

#include "platform/file.h"

namespace vendrel {

namespace {

constexpr auto stop_poll_step = std::chrono::milliseconds(50);

// Where the volume is flushed at the end, a file this large is started on its way to disk as
// soon as it is handed in, while the rest is still written; for a smaller one the call costs
// more than waiting for the volume's flush.
constexpr std::uint64_t write_back_bytes = 1u << 20;

Status flush_file(const std::filesystem::path& path) {
  // Opened for writing because Windows flushes only through a handle that may write.
  VENDREL_TRY_ASSIGN(file, platform::File::open(path, platform::OpenMode::write_append));
  VENDREL_TRY(file.flush_to_disk());
  return file.close();
}

// A file the volume's flush makes durable is only started on its way to disk, so that flush
// finds little left; whatever fails here, that flush reports.
void start_write_back(const std::filesystem::path& path) {
  auto file = platform::File::open(path, platform::OpenMode::write_append);
  if (!file) return;
  file->start_write_back();
  (void)file->close();
}

}  // namespace

BackgroundFlush::BackgroundFlush(std::size_t items, unsigned threads,
                                 const std::filesystem::path& volume_of)
    : seen_(items) {
  // A volume that cannot be watched leaves the flushes to each file, which report for
  // themselves.
  if (!volume_of.empty())
    if (auto volume = platform::VolumeFlush::watch(volume_of); volume && *volume)
      volume_ = std::move(**volume);
  for (unsigned t = 0; t < threads; ++t) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      break;  // fewer threads; finish() takes over what is left
    }
  }
}

BackgroundFlush::~BackgroundFlush() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

void BackgroundFlush::submit(std::size_t index, std::filesystem::path path, std::uint64_t bytes) {
  // A small file handed in where the volume is flushed at the end needs only its identity
  // taken: done on the calling thread, a thread of ours would only be woken to wait for it.
  if (volume_ && bytes < write_back_bytes) {
    {
      std::lock_guard lock(mutex_);
      ++pending_;
    }
    flush({index, std::move(path), bytes});
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({index, std::move(path), bytes});
    ++pending_;
  }
  wake_.notify_one();
}

void BackgroundFlush::report_to(JobProgress& progress) {
  std::lock_guard lock(mutex_);
  report_ = &progress;
  progress.add_kept_progress(flushed_bytes_);
}

void BackgroundFlush::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Job job = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    flush(std::move(job));
    lock.lock();
  }
}

void BackgroundFlush::flush(Job job) {
  Status flushed;
  if (!volume_)
    flushed = flush_file(job.path);
  else if (job.bytes >= write_back_bytes)
    start_write_back(job.path);
  std::optional<platform::FileIdentity> identity;
  if (flushed) {
    // Taken after the flush, when nothing of this install writes to the file any more.
    if (auto id = platform::identify_file(job.path)) identity = *id;
  }
  {
    std::lock_guard lock(mutex_);
    if (!flushed && (!failed_index_ || job.index < *failed_index_)) {
      failed_index_ = job.index;
      failure_ = std::move(flushed).error();
    }
    if (job.index < seen_.size()) seen_[job.index] = identity;
    flushed_bytes_ += job.bytes;
    if (report_) report_->add_progress(job.bytes);
    --pending_;
  }
  done_.notify_all();
}

Status BackgroundFlush::finish(JobProgress& progress,
                               std::vector<std::optional<platform::FileIdentity>>& seen) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_ == 0) break;
    if (progress.is_stopped()) return stopped();
    if (threads_.empty() && !queue_.empty()) {
      // No flush thread could be started: this thread does the work.
      Job job = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      flush(std::move(job));
      lock.lock();
      continue;
    }
    done_.wait_for(lock, stop_poll_step);
  }
  if (failure_) return std::unexpected(*failure_);
  if (volume_) VENDREL_TRY(volume_->flush());
  seen.resize(seen_.size());
  for (std::size_t i = 0; i < seen_.size(); ++i)
    if (seen_[i]) seen[i] = seen_[i];
  // Told once: the record is not needed twice over in memory.
  std::vector<std::optional<platform::FileIdentity>>().swap(seen_);
  return {};
}

}  // namespace vendrel
