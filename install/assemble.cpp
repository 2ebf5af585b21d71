#include "install/assemble.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <set>
#include <vector>

#include "install/item_path.h"
#include "install/parallel_items.h"
#include "platform/ensure_folder.h"
#include "platform/file.h"
#include "platform/file_link.h"
#include "platform/folder_entries.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "release/sha256.h"
#include "transfer/ensure_chunks.h"

namespace vendrel {

namespace {

// Each assembling thread holds one compressed and one decoded chunk. Only four of them fetch at
// once (ChunkSource's connections, as many as the service is asked to bear); more writers than
// that keep every connection busy while the others decode, hash and write what they fetched,
// instead of each connection waiting on its own file's disk work. A thread waiting on the
// network uses no core: four for the connections, one more per core for the work on what they
// fetched, at most eight of those.
constexpr unsigned max_processing_threads = 2 * service_connections;
// What the writers may hold at once: what four held with the largest chunks the format allows
// (2 MiB decoded, 3 MiB compressed), so a release of large chunks gets no more writers than
// the connections and the install's memory does not grow with them.
constexpr std::uint64_t assembly_memory_bytes = 20u << 20;

// Flushing is waiting on the disk, not work for the processor: more at once keep its queue full.
constexpr unsigned max_flush_threads = 8;

// The folders of the new build this assembly has made sure of: each one made where missing and
// found to be a real folder (no link, no reparse point) once, when the first item inside it
// came, its parents before it. The build folder is new and the launcher's own; looking at
// every segment of every item's path again cost a dozen calls to the file system per file.
class FolderLog {
 public:
  FolderLog(const std::filesystem::path& build_folder, std::vector<std::filesystem::path>& folders)
      : build_folder_(build_folder), folders_(folders.begin(), folders.end()), out_(folders) {}
  FolderLog(const FolderLog&) = delete;
  FolderLog& operator=(const FolderLog&) = delete;
  ~FolderLog() { out_.assign(folders_.begin(), folders_.end()); }

  // `folder` is the build folder or lies inside it, joined from an item's checked segments.
  Status ensure(const std::filesystem::path& folder) {
    {
      std::lock_guard lock(mutex_);
      if (folders_.contains(folder) || (folder == build_folder_ && build_folder_checked_))
        return {};
    }
    if (folder != build_folder_) {
      const std::filesystem::path parent = folder.parent_path();
      if (parent == folder || !folder.has_relative_path()) return fail("No parent");
      VENDREL_TRY(ensure(parent));
    }
    VENDREL_TRY(ensure_folder(folder));
    std::lock_guard lock(mutex_);
    if (folder == build_folder_)
      build_folder_checked_ = true;
    else
      folders_.insert(folder);
    return {};
  }

 private:
  const std::filesystem::path& build_folder_;
  std::mutex mutex_;
  bool build_folder_checked_ = false;
  std::set<std::filesystem::path> folders_;  // strictly inside the build folder
  std::vector<std::filesystem::path>& out_;
};

// Takes over a partial kept file at `path`: the chunks at its start whose content hashes right
// go into `sha`; the file is cut after the last of them. Returns how many; with none the file
// is gone and the item starts over.
std::size_t resume_partial(const std::filesystem::path& partial, const std::filesystem::path& path,
                           const Item& item, Sha256& sha, JobProgress& progress,
                           CountContent count) {
  if (!platform::replace_file(partial, path, platform::Durability::cache)) return 0;
  std::size_t verified = 0;
  std::uint64_t offset = 0;
  {
    auto file = platform::File::open_regular(path, platform::OpenMode::read);
    if (!file) return 0;
    std::string content;
    for (const Chunk& chunk : item.chunks) {
      if (progress.is_stopped()) break;
      content.resize(static_cast<std::size_t>(chunk.size));
      std::size_t filled = 0;
      while (filled < content.size()) {
        auto got = file->read(
            std::as_writable_bytes(std::span(content.data() + filled, content.size() - filled)));
        if (!got || *got == 0) break;
        filled += *got;
      }
      if (filled != content.size() || sha256_hex(content) != chunk.hash) break;
      sha.update(std::string_view(content));
      progress.add_kept_progress(count == CountContent::yes ? chunk.size : chunk.bytes);
      offset += chunk.size;
      ++verified;
    }
    (void)file->close();
  }
  if (verified == 0 || !platform::resize_file(path, offset)) {
    (void)platform::remove_entry(path);
    return 0;
  }
  return verified;
}

// Writes the item's content from its chunks into a new file at `path`, going on from a partial
// kept file where there is one.
Status write_item(const std::filesystem::path& path, const Item& item, const ChunkSource& source,
                  JobProgress& progress, CountContent count, const ItemTurn* turn,
                  const std::filesystem::path& partial = {}) {
  // A file of one chunk is that chunk's content: every chunk's content is checked against its
  // digest before it is written, and that digest being the file's is the whole-file check,
  // without hashing the same bytes a second time.
  const bool one_chunk = item.chunks.size() == 1 && item.chunks.front().size == item.size &&
                         item.chunks.front().hash == item.hash;
  Sha256 sha;
  const std::size_t first =
      partial.empty() ? 0 : resume_partial(partial, path, item, sha, progress, count);
  VENDREL_TRY_ASSIGN(file, platform::File::open(path, first > 0 ? platform::OpenMode::write_append
                                                                : platform::OpenMode::create_new));
  for (std::size_t index = first; index < item.chunks.size(); ++index) {
    const Chunk& chunk = item.chunks[index];
    if (turn && turn->abandoned()) return stopped();
    VENDREL_TRY(progress.wait_while_paused());
    VENDREL_TRY_ASSIGN(content, source.content(chunk, progress));
    VENDREL_TRY(file.write_all(std::string_view(content)));
    if (!one_chunk) sha.update(std::string_view(content));
    if (count == CountContent::yes) progress.add_progress(content.size());
  }
  if (!one_chunk && sha.final_hex() != item.hash)
    return fail("Bad installed checksum for " + item.path);
  VENDREL_TRY(file.close());
  if (item.executable) VENDREL_TRY(platform::set_executable(path));
  return {};
}

// True when `path` became a second name of `source`. Any failure leaves nothing at `path`, so
// the item can be written instead: the source may be gone or on another volume, and the new
// build's check reads every linked file anyway.
bool link_item(const std::filesystem::path& source, const std::filesystem::path& path) {
  auto linked = platform::link_file(source, path);
  return linked && *linked == platform::Linked::yes;
}

// The item's path in `build_folder`, with every folder on the way there. Only the folders are
// looked at: the item's own name is created anew (a link standing there is never followed).
Result<std::filesystem::path> prepare_path(const std::filesystem::path& build_folder,
                                           const Item& item, FolderLog& folders) {
  VENDREL_TRY_ASSIGN(path, join_item_path(build_folder, item.path, LinkCheck::by_caller));
  std::filesystem::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return fail("No parent");
  VENDREL_TRY(folders.ensure(parent));
  return path;
}

Status flush_file(const std::filesystem::path& path) {
  // Opened for writing because Windows flushes only through a handle that may write.
  VENDREL_TRY_ASSIGN(file, platform::File::open(path, platform::OpenMode::write_append));
  VENDREL_TRY(file.flush_to_disk());
  return file.close();
}

bool is_selected(const WrittenItems& which, std::size_t index) {
  return which.empty() || (index < which.size() && which[index] != 0);
}

// Threads for writing the selected items: as many writers as their largest chunk leaves room for.
unsigned assembly_threads(const Package& package, const WrittenItems& which) {
  std::uint64_t largest = 1;
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    if (!is_selected(which, i)) continue;
    for (const Chunk& chunk : package.files[i].chunks)
      largest = std::max(largest, chunk.size + chunk.bytes);
  }
  const auto room = static_cast<unsigned>(std::min<std::uint64_t>(
      assembly_memory_bytes / largest, service_connections + max_processing_threads));
  return std::max(std::min(service_connections + item_threads(max_processing_threads), room),
                  service_connections);
}

// The content's digest, read in blocks; a stop or pause is honoured between blocks.
Result<std::string> hash_file(const std::filesystem::path& path, JobProgress& progress) {
  constexpr std::size_t block_bytes = 262144;
  VENDREL_TRY_ASSIGN(file, platform::File::open_regular(path, platform::OpenMode::read));
  std::vector<std::byte> buffer(block_bytes);
  Sha256 sha;
  for (;;) {
    VENDREL_TRY(progress.wait_while_paused());
    VENDREL_TRY_ASSIGN(got, file.read(buffer));
    if (got == 0) break;
    sha.update(std::span<const std::byte>(buffer.data(), got));
  }
  VENDREL_TRY(file.close());
  return sha.final_hex();
}

}  // namespace

KeptFiles find_kept_files(const std::filesystem::path& chunks_folder, const Package& package,
                          const WrittenItems& which) {
  KeptFiles kept;
  kept.whole.resize(package.files.size());
  kept.partial.resize(package.files.size());
  std::set<std::string_view> taken;
  const CacheListing listing(chunks_folder);
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    const Item& item = package.files[i];
    if (!is_selected(which, i) || cache_entry_stem(item.hash) != item.hash ||
        !taken.insert(item.hash).second)
      continue;
    const std::string partial_name = item.hash + ".part";
    if (!listing.may_hold(item.hash) && !listing.may_hold(partial_name)) continue;
    const std::filesystem::path whole = chunks_folder / item.hash;
    const std::filesystem::path partial = chunks_folder / partial_name;
    if (auto id = platform::identify_file(whole); id && id->size == item.size)
      kept.whole[i] = whole;
    else if (auto part = platform::identify_file(partial); part && part->size < item.size)
      kept.partial[i] = partial;
  }
  return kept;
}

std::vector<std::string> kept_file_names(const Package& package, const KeptFiles& kept) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < package.files.size(); ++i)
    if ((i < kept.whole.size() && !kept.whole[i].empty()) ||
        (i < kept.partial.size() && !kept.partial[i].empty()))
      names.push_back(package.files[i].hash);
  std::sort(names.begin(), names.end());
  return names;
}

Assembly::Assembly(std::filesystem::path folder, const Package& package, Flushing flushing)
    : folder_(std::move(folder)), package_(&package), items_(package.files.size()) {
  if (flushing == Flushing::in_background)
    flush_ = std::make_unique<BackgroundFlush>(items_.size(), flush_threads(), folder_);
}

void Assembly::report_flushes_to(JobProgress& progress) {
  if (flush_) flush_->report_to(progress);
}

// A written item is on its way to disk: handed to the background flush where there is one.
void Assembly::written(std::size_t index, std::filesystem::path path, std::uint64_t bytes) {
  AssemblyItem& record = items_[index];
  record.origin = ItemOrigin::written;
  record.hashed = true;
  if (!flush_) return;
  record.flushing = true;
  flush_->submit(index, std::move(path), bytes);
}

Result<WrittenItems> Assembly::take_kept_files(const LinkSources& kept, WrittenItems which,
                                               JobProgress& progress, CountContent count) {
  const Package& package = *package_;
  if (which.empty()) which.assign(package.files.size(), 1);
  FolderLog folders(folder_, folders_);
  for (std::size_t index = 0; index < kept.size() && index < package.files.size(); ++index) {
    if (kept[index].empty()) continue;
    const Item& item = package.files[index];
    VENDREL_TRY(progress.wait_while_paused());
    auto digest = hash_file(kept[index], progress);
    if (!digest) {
      if (digest.error().is(ErrorKind::stopped)) return std::unexpected(std::move(digest).error());
    }
    if (!digest || *digest != item.hash) {
      (void)platform::remove_entry(kept[index]);
      which[index] = 1;
      continue;
    }
    VENDREL_TRY_ASSIGN(path, prepare_path(folder_, item, folders));
    if (!platform::replace_file(kept[index], path, platform::Durability::cache)) {
      which[index] = 1;
      continue;
    }
    if (item.executable) VENDREL_TRY(platform::set_executable(path));
    which[index] = 0;
    if (count == CountContent::yes) progress.add_kept_progress(item.size);
    written(index, std::move(path), item.size);
  }
  return which;
}

void Assembly::keep_finished_files(const std::filesystem::path& chunks_folder) {
  // No flush may still be opening a file that moves now.
  flush_.reset();
  const Package& package = *package_;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const AssemblyItem& record = items_[i];
    // A shared file costs the next install nothing to share again.
    if (record.origin != ItemOrigin::written) continue;
    const Item& item = package.files[i];
    if (cache_entry_stem(item.hash) != item.hash) continue;
    const std::filesystem::path kept =
        chunks_folder / (record.hashed ? item.hash.str() : item.hash + ".part");
    auto taken = platform::read_own_attributes(kept);
    if (!taken || taken->kind != platform::PathKind::missing) continue;
    (void)platform::replace_file(file_of(i), kept, platform::Durability::cache);
  }
}

Status Assembly::write_items(const WrittenItems& which, const ChunkSource& source,
                             JobProgress& progress, CountContent count,
                             const LinkSources& partial) {
  const Package& package = *package_;
  // Only the selected items take a turn; the rest weigh nothing and pass at once.
  std::vector<std::uint64_t> sizes;
  sizes.reserve(package.files.size());
  for (std::size_t i = 0; i < package.files.size(); ++i)
    sizes.push_back(is_selected(which, i) ? package.files[i].size : 0);
  FolderLog folders(folder_, folders_);
  return run_items_in_order_of_failure(
      sizes, assembly_threads(package, which), [&](const ItemTurn& turn) -> Status {
        const std::size_t index = turn.index();
        if (!is_selected(which, index)) return {};
        const Item& item = package.files[index];
        VENDREL_TRY(progress.wait_while_paused());
        VENDREL_TRY_ASSIGN(path, prepare_path(folder_, item, folders));
        // Named before it is written, so a stop can keep what it holds.
        items_[index].origin = ItemOrigin::written;
        static const std::filesystem::path none;
        VENDREL_TRY(write_item(path, item, source, progress, count, &turn,
                               index < partial.size() ? partial[index] : none));
        written(index, std::move(path), item.size);
        return {};
      });
}

namespace {

// True when `path` became a clone of `source`; as with a link, any failure leaves nothing there.
bool clone_item(const std::filesystem::path& source, const std::filesystem::path& path) {
  auto cloned = platform::clone_file(source, path);
  return cloned && *cloned == platform::Cloned::yes;
}

// Whether a shared file's source, looked at again once it is shared, still holds what it held
// when its content last hashed right. A clone leaves its source as it was; a second name moves
// the file's change time, but any write to the content would have moved its modification time
// too (`recorded` was taken once the volume's clock had passed it).
bool still_as_recorded(const std::filesystem::path& source, const platform::FileIdentity& recorded,
                       Sharing sharing) {
  auto now = platform::identify_file(source);
  if (!now) return false;
  if (sharing == Sharing::clone) return *now == recorded;
  return now->size == recorded.size && now->modified_ns == recorded.modified_ns &&
         now->volume == recorded.volume && now->file == recorded.file;
}

}  // namespace

Status Assembly::share_items(const LinkSources& link_sources, const ChunkSource& source,
                             JobProgress& progress, Sharing sharing, const SourceRecords& vouched) {
  const Package& package = *package_;
  FolderLog folders(folder_, folders_);
  for (std::size_t index = 0; index < package.files.size() && index < link_sources.size();
       ++index) {
    if (link_sources[index].empty()) continue;
    const Item& item = package.files[index];
    AssemblyItem& record = items_[index];
    VENDREL_TRY(progress.wait_while_paused());
    VENDREL_TRY_ASSIGN(path, prepare_path(folder_, item, folders));
    const std::optional<platform::FileIdentity>* vouched_as =
        index < vouched.size() && vouched[index] ? &vouched[index] : nullptr;
    if (vouched_as) {
      auto before = platform::identify_file(link_sources[index]);
      if (!before || !(*before == **vouched_as)) vouched_as = nullptr;
    }
    if (sharing == Sharing::clone && clone_item(link_sources[index], path)) {
      if (item.executable) VENDREL_TRY(platform::set_executable(path));
      record.origin = ItemOrigin::cloned;
      if (vouched_as && still_as_recorded(link_sources[index], **vouched_as, sharing))
        record.hashed = true;
      progress.add_progress(item.size);
      if (flush_) {
        record.flushing = true;
        flush_->submit(index, std::move(path), 0);
      }
      continue;
    }
    if (sharing != Sharing::none && link_item(link_sources[index], path)) {
      record.origin = ItemOrigin::linked;
      if (vouched_as && still_as_recorded(link_sources[index], **vouched_as, sharing)) {
        if (auto now = platform::identify_file(path)) {
          record.hashed = true;
          record.seen = *now;
        }
      }
      progress.add_progress(item.size);
      continue;
    }
    VENDREL_TRY(write_item(path, item, source, progress, CountContent::yes, nullptr));
    written(index, std::move(path), 0);
  }
  return {};
}

Result<Assembly> assemble_build(const std::filesystem::path& build_folder, const Package& package,
                                const std::filesystem::path& chunks_folder, JobProgress& progress,
                                const LinkSources& link_sources) {
  std::uint64_t total = 0;
  for (const Item& item : package.files) total += item.size;
  progress.reset_progress(TransferPhase::assembling, total);

  Assembly assembly(build_folder, package);
  WrittenItems which(package.files.size(), 1);
  for (std::size_t i = 0; i < link_sources.size() && i < which.size(); ++i)
    if (!link_sources[i].empty()) which[i] = 0;
  const ChunkSource source(chunks_folder);
  VENDREL_TRY(assembly.write_items(which, source, progress, CountContent::yes));
  VENDREL_TRY(assembly.share_items(link_sources, source, progress));
  return assembly;
}

Status Assembly::rewrite_shared_item(std::size_t index, const ChunkSource& source,
                                     JobProgress& progress) {
  // Only the new build's name goes; the older build keeps its file, damaged or not, for its
  // own check to judge.
  AssemblyItem& record = items_[index];
  VENDREL_TRY(rewrite_item(file_of(index), package_->files[index], source, progress));
  record.origin = ItemOrigin::written;
  return {};
}

Status rewrite_item(const std::filesystem::path& path, const Item& item, const ChunkSource& source,
                    JobProgress& progress) {
  auto attributes = platform::read_own_attributes(path);
  if (!attributes) return std::unexpected(std::move(attributes).error());
  if (attributes->kind != platform::PathKind::missing) {
    if (attributes->kind != platform::PathKind::file ||
        attributes->reparse != platform::Reparse::none)
      return fail("Expected a file: " + path_text(path));
    VENDREL_TRY(platform::remove_entry(path));
  }
  VENDREL_TRY(ensure_folder(path.parent_path()));
  Status written = write_item(path, item, source, progress, CountContent::yes, nullptr);
  if (!written) {
    // Nothing half written stays in the build's place: the next check sees the file missing.
    (void)platform::remove_entry(path);
    return written;
  }
  VENDREL_TRY(flush_file(path));
  return platform::sync_folder(path.parent_path());
}

Status Assembly::make_durable(JobProgress* progress) {
  if (flush_) {
    JobProgress unseen;
    std::vector<std::optional<platform::FileIdentity>> seen;
    VENDREL_TRY(flush_->finish(progress ? *progress : unseen, seen));
    const bool volume_flushed = flush_->flushes_volume();
    flush_.reset();
    for (std::size_t i = 0; i < seen.size() && i < items_.size(); ++i)
      if (seen[i]) items_[i].seen = seen[i];
    // One flush of the whole volume, after every file was written, wrote back every file and
    // every folder's names with it.
    if (volume_flushed) return {};
  }
  std::vector<std::uint64_t> order(items_.size(), 1);
  VENDREL_TRY(run_items_in_order_of_failure(
      order, item_threads(max_flush_threads), [&](const ItemTurn& turn) -> Status {
        const AssemblyItem& record = items_[turn.index()];
        // A second name of an older build's file: its bytes went to disk with that build.
        if (record.origin == ItemOrigin::linked || record.origin == ItemOrigin::none ||
            record.flushing)
          return {};
        // A clone's blocks are the older file's, but the clone itself is new.
        return flush_file(file_of(turn.index()));
      }));
  // The files are durable; now their names in every folder they were created in, the
  // subfolders' names in theirs, and the build folder's own name where it lies.
  for (const auto& folder : folders_) VENDREL_TRY(platform::sync_folder(folder));
  VENDREL_TRY(platform::sync_folder(folder_));
  return platform::sync_folder(folder_.parent_path());
}

std::filesystem::path Assembly::file_of(std::size_t index) const {
  // Joined and checked once already, when the item was given its place.
  auto path = join_item_path(folder_, package_->files[index].path, LinkCheck::by_caller);
  return path ? std::move(*path) : std::filesystem::path();
}

std::vector<char> Assembly::hashed() const {
  std::vector<char> hashed(items_.size(), 0);
  for (std::size_t i = 0; i < items_.size(); ++i) hashed[i] = items_[i].hashed ? 1 : 0;
  return hashed;
}

std::vector<std::optional<platform::FileIdentity>> Assembly::take_seen() {
  std::vector<std::optional<platform::FileIdentity>> seen(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) seen[i] = std::move(items_[i].seen);
  return seen;
}

unsigned flush_threads() { return item_threads(max_flush_threads); }

}  // namespace vendrel
