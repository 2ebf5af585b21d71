#include "transfer/ensure_chunks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/worker_pool.h"
#include "platform/disk_space.h"
#include "platform/ensure_folder.h"
#include "platform/folder_entries.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "platform/read_capped.h"
#include "release/sha256.h"
#include "transfer/chunk_fetch.h"
#include "transfer/download_plan.h"

namespace vendrel {

namespace {

constexpr std::size_t max_download_workers = 4;
constexpr unsigned max_cache_check_threads = 4;
constexpr auto wait_step = std::chrono::milliseconds(100);

// The entry's name as ASCII text, or nothing when it holds anything else (such a name is never
// the cache's own). Works on the native form, so no name can fail to convert.
std::optional<std::string> ascii_name(const std::filesystem::path& name) {
  std::string text;
  for (const auto c : name.native()) {
    const auto code = static_cast<std::make_unsigned_t<std::remove_const_t<decltype(c)>>>(c);
    if (code == 0 || code > 0x7f) return std::nullopt;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

}  // namespace

CacheListing::CacheListing(const std::filesystem::path& chunks_folder) {
  auto entries = platform::list_folder(chunks_folder);
  if (!entries) return;
  for (const std::filesystem::path& entry : *entries)
    if (auto name = ascii_name(entry); name && !cache_entry_stem(*name).empty())
      names_.push_back(std::move(*name));
  std::sort(names_.begin(), names_.end());
  listed_ = true;
}

bool CacheListing::may_hold(std::string_view name) const {
  return !listed_ ||
         std::binary_search(names_.begin(), names_.end(), name,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

namespace {

bool is_needed(const std::vector<Chunk>& needed, std::string_view wire) {
  const auto found = std::lower_bound(
      needed.begin(), needed.end(), wire,
      [](const Chunk& chunk, std::string_view value) { return chunk.wire < value; });
  return found != needed.end() && found->wire == wire;
}

bool is_kept(const std::vector<std::string>& keep, std::string_view name) {
  return std::binary_search(keep.begin(), keep.end(), name,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

// Removes the cache's own files (chunks and partial chunks) that this package no longer needs.
// Folders, links and every other name are left alone.
Status clean_cache(const std::filesystem::path& chunks_folder, const std::vector<Chunk>& needed,
                   const std::vector<std::string>& keep = {}) {
  VENDREL_TRY_ASSIGN(names, platform::list_folder(chunks_folder));
  for (const std::filesystem::path& entry : names) {
    const std::optional<std::string> name = ascii_name(entry);
    if (!name) continue;
    const std::string_view stem = cache_entry_stem(*name);
    if (stem.empty() || is_needed(needed, stem) || is_kept(keep, stem)) continue;
    const std::filesystem::path path = chunks_folder / entry;
    VENDREL_TRY_ASSIGN(attributes, platform::read_own_attributes(path));
    if (attributes.kind != platform::PathKind::file ||
        attributes.reparse != platform::Reparse::none) {
      continue;
    }
    VENDREL_TRY(platform::remove_entry(path));
  }
  return {};
}

// A cached chunk counts only when it reads back whole and matches its wire digest; any read
// error just means it must be fetched again.
bool is_cached(const std::filesystem::path& chunks_folder, const CacheListing& listing,
               const Chunk& chunk) {
  if (!listing.may_hold(chunk.wire)) return false;
  try {
    const Result<std::string> bytes =
        read_capped(chunks_folder / chunk.wire, static_cast<std::size_t>(chunk.bytes));
    return bytes && bytes->size() == chunk.bytes && sha256_hex(*bytes) == chunk.wire;
  } catch (...) {
    return false;
  }
}

// Checks the cached chunks in ascending wire order, one progress step per chunk, while up to
// four helper threads read and hash the chunks just ahead of that walk: the walk, its stop and
// pause points and its progress stay in order, the disk and the hashing run in parallel.
class CacheCheck {
 public:
  CacheCheck(const std::filesystem::path& chunks_folder, const std::vector<Chunk>& needed,
             JobProgress& progress)
      : chunks_folder_(chunks_folder),
        listing_(chunks_folder),
        needed_(needed),
        progress_(progress),
        slots_(needed.size()) {}

  CacheCheck(const CacheCheck&) = delete;
  CacheCheck& operator=(const CacheCheck&) = delete;

  // Worker 0 (this thread) walks; the others help until the walk ends.
  Result<std::vector<Chunk>> run() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers =
        std::min<std::size_t>({max_cache_check_threads, cores, needed_.size() / 2});
    std::optional<Result<std::vector<Chunk>>> walked;
    VENDREL_TRY(first_failure(run_workers(
        helpers + 1,
        [&](std::size_t worker) -> Status {
          if (worker > 0) {
            help();
            return {};
          }
          // Whatever ends the walk, the helpers must hear of it or the walk waits forever.
          struct Quit {
            std::atomic<bool>& quit;
            ~Quit() { quit.store(true); }
          } quit{quit_};
          walked = walk();
          return {};
        },
        "Could not check the cached chunks")));
    return std::move(*walked);
  }

 private:
  enum Slot : unsigned char { unclaimed, claimed, present, absent };

  bool claim(std::size_t index) {
    unsigned char expected = unclaimed;
    return slots_[index].compare_exchange_strong(expected, claimed);
  }

  void check(std::size_t index) {
    const bool found = is_cached(chunks_folder_, listing_, needed_[index]);
    {
      std::lock_guard lock(mutex_);
      slots_[index].store(found ? present : absent);
    }
    checked_.notify_all();
  }

  void help() {
    for (;;) {
      while (progress_.is_paused() && !progress_.is_stopped() && !quit_.load()) {
        progress_.clock().sleep_for(wait_step);
      }
      if (progress_.is_stopped() || quit_.load()) return;
      const std::size_t index = next_.fetch_add(1);
      if (index >= needed_.size()) return;
      if (claim(index)) check(index);
    }
  }

  Result<std::vector<Chunk>> walk() {
    std::vector<Chunk> missing;
    for (std::size_t index = 0; index < needed_.size(); ++index) {
      if (progress_.is_stopped()) return stopped();
      VENDREL_TRY(progress_.wait_while_paused());
      VENDREL_TRY_ASSIGN(present, outcome(index));
      if (!present) missing.push_back(needed_[index]);
      progress_.add_progress(1);
    }
    return missing;
  }

  Result<bool> outcome(std::size_t index) {
    if (claim(index)) check(index);
    std::unique_lock lock(mutex_);
    while (slots_[index].load() < present) {
      if (progress_.is_stopped()) return stopped();
      checked_.wait_for(lock, wait_step);
    }
    return slots_[index].load() == present;
  }

  const std::filesystem::path& chunks_folder_;
  const CacheListing listing_;  // taken once the cache was cleaned
  const std::vector<Chunk>& needed_;
  JobProgress& progress_;
  std::vector<std::atomic<unsigned char>> slots_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::condition_variable checked_;
};

// The first worker, in worker order, that failed gives the error; one that threw gives
// "Download error" over what it said.
Status download_missing(const ServiceClient& client, const std::filesystem::path& chunks_folder,
                        const std::vector<Chunk>& missing, JobProgress& progress) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&](std::size_t) -> Status {
    // Raised on the way out whatever the way is, so the other workers take no further chunk.
    struct RaiseOnFailure {
      std::atomic<bool>& failed;
      bool finished = false;
      ~RaiseOnFailure() {
        if (!finished) failed.store(true);
      }
    } raise{failed};
    for (;;) {
      if (failed.load()) break;
      const std::size_t index = next.fetch_add(1);
      if (index >= missing.size()) break;
      VENDREL_TRY(fetch_chunk(client, chunks_folder, missing[index], progress));
    }
    raise.finished = true;
    return {};
  };
  Status downloaded = first_failure(
      run_workers(std::min(missing.size(), max_download_workers), work, "Download error"));
  if (downloaded) return {};
  Error error = std::move(downloaded).error().context("Could not finish the download");
  // Told the way assembly tells it: the OS's words for a full volume differ by system and
  // language, the player gets one plain statement above them.
  if (error.is(ErrorKind::disk_full)) return fail(std::move(error).context("The disk is full"));
  return fail(std::move(error));
}

}  // namespace

Status ensure_chunks(const ServiceClient& client, const std::filesystem::path& chunks_folder,
                     const Package& package, JobProgress& progress, std::uint64_t shared_bytes) {
  VENDREL_TRY(ensure_folder(chunks_folder));
  const std::vector<Chunk> needed = needed_chunks(package);
  VENDREL_TRY(clean_cache(chunks_folder, needed));

  progress.reset_progress(TransferPhase::checking_cache, needed.size());
  std::vector<Chunk> missing;
  {
    CacheCheck cache_check(chunks_folder, needed, progress);
    VENDREL_TRY_ASSIGN(found_missing, cache_check.run());
    missing = std::move(found_missing);
  }

  VENDREL_TRY_ASSIGN(free_bytes, platform::free_space(chunks_folder));
  VENDREL_TRY(check_free_space(free_bytes, required_space(missing, package, shared_bytes)));

  std::uint64_t missing_bytes = 0;
  for (const Chunk& chunk : missing) missing_bytes += chunk.bytes;
  progress.reset_progress(TransferPhase::downloading, missing_bytes);
  if (missing.empty()) return {};
  return download_missing(client, chunks_folder, missing, progress);
}

void drop_cached_chunks(const std::filesystem::path& chunks_folder, const Package& package) {
  std::vector<std::string> names;
  for (const Chunk& chunk : needed_chunks(package)) {
    names.push_back(chunk.wire);
    names.push_back(chunk.wire + ".part");
  }
  // Whole files kept for the package by an install that did not finish.
  for (const Item& item : package.files)
    if (cache_entry_stem(item.hash) == item.hash) names.push_back(item.hash);
  {
    const CacheListing listing(chunks_folder);
    for (const std::string& name : names) {
      if (!listing.may_hold(name)) continue;
      const std::filesystem::path path = chunks_folder / name;
      auto attributes = platform::read_own_attributes(path);
      if (!attributes || attributes->kind != platform::PathKind::file ||
          attributes->reparse != platform::Reparse::none)
        continue;
      (void)platform::remove_entry(path);
    }
  }
}

Result<ChunkSupply> supply_chunks(const ServiceClient& client,
                                  const std::filesystem::path& chunks_folder,
                                  const Package& package, const WrittenItems& written,
                                  const std::vector<std::string>& keep, JobProgress& progress,
                                  const std::function<bool(const Chunk&)>& held_locally) {
  VENDREL_TRY(ensure_folder(chunks_folder));
  std::vector<Chunk> needed = needed_chunks(package, written);
  if (held_locally) std::erase_if(needed, held_locally);
  VENDREL_TRY(clean_cache(chunks_folder, needed, keep));

  progress.reset_progress(TransferPhase::checking_cache, needed.size());
  std::vector<Chunk> missing;
  {
    CacheCheck cache_check(chunks_folder, needed, progress);
    VENDREL_TRY_ASSIGN(found_missing, cache_check.run());
    missing = std::move(found_missing);
  }
  const std::vector<Chunk> cached_missing = reused_chunks(package, written, missing);

  VENDREL_TRY_ASSIGN(free_bytes, platform::free_space(chunks_folder));
  VENDREL_TRY(
      check_free_space(free_bytes, required_install_space(cached_missing, package, written)));

  ChunkSupply supply;
  std::uint64_t missing_bytes = 0;
  for (const Chunk& chunk : missing) missing_bytes += chunk.bytes;
  {
    // Both lists ascend by wire, as `needed` does.
    std::size_t m = 0, r = 0;
    for (const Chunk& chunk : needed) {
      if (m < missing.size() && missing[m].wire == chunk.wire) {
        ++m;
        if (r < cached_missing.size() && cached_missing[r].wire == chunk.wire) {
          ++r;
          supply.cached.push_back(chunk.wire);
        } else {
          supply.streamed.push_back(chunk);
        }
      } else {
        supply.cached.push_back(chunk.wire);
      }
    }
  }
  progress.reset_progress(TransferPhase::downloading, missing_bytes);
  if (!cached_missing.empty())
    VENDREL_TRY(download_missing(client, chunks_folder, cached_missing, progress));
  return supply;
}

}  // namespace vendrel
