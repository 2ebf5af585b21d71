#include "publisher/chunk_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "base/thread.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/read_capped.h"
#include "platform/volume_flush.h"
#include "platform/write_atomic.h"
#include "publisher/chunker.h"
#include "release/sha256.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

std::string_view as_chars(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct ChunkTask {
  std::size_t file = 0;
  std::size_t index = 0;
  std::vector<std::byte> content;
};

struct ChunkResult {
  std::size_t file = 0;
  std::size_t index = 0;
  Chunk chunk;
};

class Compressor {
 public:
  explicit Compressor(int level) : handle_(libdeflate_alloc_compressor(level)) {}
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() { libdeflate_free_compressor(handle_); }

  bool valid() const { return handle_ != nullptr; }
  // Compressed into `out`, which is resized to fit; empty output only on failure.
  void compress(std::span<const std::byte> content, std::vector<std::byte>& out) {
    out.resize(libdeflate_zlib_compress_bound(handle_, content.size()));
    const std::size_t written =
        libdeflate_zlib_compress(handle_, content.data(), content.size(), out.data(), out.size());
    out.resize(written);
  }

 private:
  libdeflate_compressor* handle_;
};

// A chunk file that holds exactly `expected` can be kept as it is.
bool holds_exactly(const fs::path& path, std::span<const std::byte> expected) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) return false;
  if (fs::file_size(path, error) != expected.size() || error) return false;
  auto existing = read_capped(path, expected.size());
  return existing && existing->size() == expected.size() &&
         std::memcmp(existing->data(), expected.data(), expected.size()) == 0;
}

// A chunk file listed by an earlier release, still of its length and digest.
bool holds_known_chunk(const fs::path& path, const KnownChunk& known) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) return false;
  if (fs::file_size(path, error) != known.bytes || error) return false;
  auto existing = read_capped(path, known.bytes);
  return existing && existing->size() == known.bytes && sha256_hex(*existing) == known.wire;
}

// Writes a new chunk file whole, without waiting for the disk: the caller makes it durable later
// (Pipeline::sync_written, or one flush of the volume after the pipeline). Waiting here, a flush
// per file and a folder sync per chunk, kept half the workers idle on the file system's journal.
// A crash before then can leave a chunk file with the right name and the wrong bytes; no
// document names it yet, and the next publish checks every chunk file it keeps byte for byte.
Status write_chunk_file(const fs::path& target, std::string_view bytes) {
  Status written = write_atomic(target, bytes, Durability::flushed_by_caller);
  // Two workers may write the same chunk at once. Windows refuses to replace a file that is
  // open (the other's copy while it is flushed); its bytes are these, so it stands.
  if (!written && holds_exactly(target, std::as_bytes(std::span(bytes.data(), bytes.size()))))
    return {};
  return written;
}

class Pipeline {
 public:
  // `flush`: how the written chunk files reach the disk; with FlushEach::file the pipeline
  // flushes each itself, with FlushEach::volume the caller flushes the volume once afterwards.
  enum class FlushEach : unsigned char { file, volume };
  Pipeline(const std::vector<SourceFile>& files, const fs::path& chunks_folder,
           const KnownChunks& known, const PublishOptions& options, FlushEach flush)
      : files_(files), chunks_folder_(chunks_folder), known_(known), options_(options) {
    if (flush == FlushEach::volume) syncers_ = 0;
    workers_ =
        options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    readers_ = std::clamp(workers_ / 4, 1u, 4u);
    readers_ = static_cast<unsigned>(
        std::min<std::size_t>(readers_, std::max<std::size_t>(files.size(), 1)));
    capacity_ = 2 * std::size_t{workers_};
    items_.resize(files.size());
    chunk_counts_.resize(files.size());
  }

  Result<EncodedFiles> run() {
    readers_active_ = readers_;
    std::vector<Thread> threads;
    threads.reserve(readers_ + workers_);
    // A thread refused or ended abnormally fails the run at once, so that no other one waits
    // for its part.
    const auto spawn = [this](std::vector<Thread>& into, void (Pipeline::*part)()) {
      auto started = start_thread(
          [this, part] {
            (this->*part)();
            return Status{};
          },
          "A publishing thread ended abnormally", [this](const Error& e) { record_failure(e); });
      if (started)
        into.push_back(std::move(*started));
      else
        record_failure(std::move(started).error());
    };
    for (unsigned i = 0; i < workers_; ++i) spawn(threads, &Pipeline::encode_chunks);
    for (unsigned i = 0; i < readers_; ++i) spawn(threads, &Pipeline::read_files);
    std::vector<Thread> syncers;
    for (unsigned i = 0; i < syncers_; ++i) spawn(syncers, &Pipeline::sync_written);
    threads.clear();  // joins
    {
      std::lock_guard lock(mutex_);
      encoding_done_ = true;
    }
    written_ready_.notify_all();
    syncers.clear();
    if (error_) return fail(std::move(*error_));

    for (std::size_t f = 0; f < items_.size(); ++f) items_[f].chunks.resize(chunk_counts_[f]);
    for (ChunkResult& result : results_)
      items_[result.file].chunks[result.index] = std::move(result.chunk);
    EncodedFiles encoded;
    encoded.items = std::move(items_);
    encoded.written = std::move(written_);
    for (const std::string& wire : present_)
      if (!encoded.written.contains(wire)) encoded.present.insert(wire);
    return encoded;
  }

 private:
  void record_failure(Error error) {
    {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::move(error);
      failed_ = true;
    }
    space_.notify_all();
    work_.notify_all();
    written_ready_.notify_all();
  }

  // Blocks while the queue is full. False once the run has failed.
  bool push(ChunkTask task) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return failed_ || queue_.size() < capacity_; });
    if (failed_) return false;
    queue_.push_back(std::move(task));
    lock.unlock();
    work_.notify_one();
    return true;
  }

  std::optional<ChunkTask> pop() {
    std::unique_lock lock(mutex_);
    work_.wait(lock, [&] { return failed_ || !queue_.empty() || readers_active_ == 0; });
    if (failed_ || queue_.empty()) return std::nullopt;
    ChunkTask task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    space_.notify_one();
    return task;
  }

  void read_files() {
    std::vector<std::byte> buffer(std::max<std::size_t>(8 << 20, 4 * options_.chunking.max_size));
    for (std::size_t f = next_file_++; f < files_.size() && !failed_; f = next_file_++) {
      Status read = read_file(f, buffer);
      if (!read) {
        record_failure(
            std::move(read).error().context("Could not read " + path_text(files_[f].source)));
        break;
      }
    }
    {
      std::lock_guard lock(mutex_);
      --readers_active_;
    }
    work_.notify_all();
  }

  // Reads one file front to back: the whole-file digest here, the chunks to the workers.
  Status read_file(std::size_t f, std::vector<std::byte>& buffer) {
    const SourceFile& source = files_[f];
    const ChunkingOptions& chunking = options_.chunking;
    VENDREL_TRY_ASSIGN(file, platform::File::open(source.source, platform::OpenMode::read));
    std::size_t begin = 0;
    std::size_t end = 0;
    bool at_end = false;
    std::uint64_t total = 0;
    std::size_t index = 0;
    Sha256 whole;
    while (!failed_) {
      if (end - begin < chunking.max_size && !at_end) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
        while (end < buffer.size()) {
          VENDREL_TRY_ASSIGN(got, file.read(std::span(buffer).subspan(end)));
          if (got == 0) {
            at_end = true;
            break;
          }
          end += got;
        }
      }
      if (begin == end) break;
      const auto rest = std::span<const std::byte>(buffer).subspan(begin, end - begin);
      const std::size_t cut = next_cut(rest, chunking);
      const auto content = rest.first(cut);
      whole.update(content);
      total += cut;
      if (!push(ChunkTask{f, index++, {content.begin(), content.end()}})) return {};
      begin += cut;
    }
    if (failed_) return {};
    if (total != source.size) return fail("File changed while publishing: " + source.path);
    Item& item = items_[f];
    item.path = source.path;
    item.size = total;
    item.hash = whole.final_hex();
    item.executable = source.executable;
    chunk_counts_[f] = index;
    return {};
  }

  // Flushes the chunk files the workers wrote to disk while the workers go on compressing, so
  // the disk writes overlap the compression instead of following it.
  void sync_written() {
    for (;;) {
      fs::path path;
      {
        std::unique_lock lock(mutex_);
        written_ready_.wait(lock, [&] { return failed_ || encoding_done_ || !to_sync_.empty(); });
        if (failed_ || to_sync_.empty()) return;
        path = std::move(to_sync_.front());
        to_sync_.pop_front();
      }
      auto file = platform::File::open(path, platform::OpenMode::read);
      Status synced = file ? file->flush_to_disk() : Status(fail(std::move(file).error()));
      if (!synced) {
        record_failure(std::move(synced).error().context("Could not write " + path_text(path)));
        return;
      }
    }
  }

  void encode_chunks() {
    Compressor compressor(options_.compression_level);
    if (!compressor.valid()) {
      record_failure(
          Error("Invalid compression level " + std::to_string(options_.compression_level)));
      return;
    }
    std::vector<std::byte> compressed;
    while (auto task = pop()) {
      Status encoded = encode(*task, compressor, compressed);
      if (!encoded) {
        record_failure(std::move(encoded).error());
        return;
      }
    }
  }

  Status encode(const ChunkTask& task, Compressor& compressor, std::vector<std::byte>& compressed) {
    Chunk chunk;
    chunk.hash = sha256_hex(std::span<const std::byte>(task.content));
    chunk.size = task.content.size();
    bool wrote = false;

    const auto known = known_.find(chunk.hash);
    if (known != known_.end() &&
        holds_known_chunk(chunks_folder_ / known->second.wire, known->second)) {
      chunk.wire = known->second.wire;
      chunk.bytes = known->second.bytes;
    } else {
      compressor.compress(task.content, compressed);
      if (compressed.empty())
        return fail("Could not compress a chunk of " + files_[task.file].path);
      chunk.wire = sha256_hex(std::span<const std::byte>(compressed));
      chunk.bytes = compressed.size();
      const fs::path target = chunks_folder_ / chunk.wire;
      if (!holds_exactly(target, compressed)) {
        Status written = write_chunk_file(target, as_chars(compressed));
        if (!written)
          return fail(std::move(written).error().context("Could not write chunk " + chunk.wire));
        wrote = true;
      }
    }

    {
      std::lock_guard lock(mutex_);
      (wrote ? written_ : present_).insert(chunk.wire);
      if (wrote && syncers_ > 0) to_sync_.push_back(chunks_folder_ / chunk.wire);
      results_.push_back(ChunkResult{task.file, task.index, std::move(chunk)});
    }
    if (wrote && syncers_ > 0) written_ready_.notify_one();
    return {};
  }

  const std::vector<SourceFile>& files_;
  const fs::path& chunks_folder_;
  const KnownChunks& known_;
  const PublishOptions& options_;
  unsigned workers_ = 1;
  unsigned readers_ = 1;
  unsigned syncers_ = 4;  // mostly waiting on the disk
  std::size_t capacity_ = 2;

  std::atomic<std::size_t> next_file_{0};
  std::atomic<bool> failed_{false};
  std::vector<Item> items_;                // items_[f]: written only by the reader of file f
  std::vector<std::size_t> chunk_counts_;  // likewise

  std::mutex mutex_;  // guards everything below
  std::condition_variable space_;
  std::condition_variable work_;
  std::deque<ChunkTask> queue_;
  unsigned readers_active_ = 0;
  std::optional<Error> error_;
  std::vector<ChunkResult> results_;
  std::set<std::string> written_;
  std::set<std::string> present_;
  std::condition_variable written_ready_;
  std::deque<fs::path> to_sync_;  // written, not yet flushed to disk
  bool encoding_done_ = false;
};

}  // namespace

Result<EncodedFiles> encode_files(const std::vector<SourceFile>& files,
                                  const fs::path& chunks_folder, const KnownChunks& known,
                                  const PublishOptions& options) {
  VENDREL_TRY(check_chunking(options.chunking));
  if (options.compression_level < 1 || options.compression_level > 12)
    return fail("Invalid compression level " + std::to_string(options.compression_level));
  std::error_code error;
  fs::create_directories(chunks_folder, error);
  if (error)
    return fail(Error("Could not create " + path_text(chunks_folder)).with_cause(error.message()));
  // One flush of the volume before the document names the chunks, where the system reports a
  // failed write-back through it; else every chunk file is flushed as soon as it is written.
  VENDREL_TRY_ASSIGN(volume, platform::VolumeFlush::watch(chunks_folder));
  Pipeline pipeline(files, chunks_folder, known, options,
                    volume ? Pipeline::FlushEach::volume : Pipeline::FlushEach::file);
  VENDREL_TRY_ASSIGN(encoded, pipeline.run());
  if (volume) {
    VENDREL_TRY(volume->flush());
  } else {
    VENDREL_TRY(platform::sync_folder(chunks_folder));
  }
  return encoded;
}

}  // namespace vendrel
