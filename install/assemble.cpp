#include "install/assemble.h"

#include <mutex>
#include <numeric>
#include <set>
#include <vector>

#include "install/item_path.h"
#include "install/parallel_items.h"
#include "platform/ensure_folder.h"
#include "platform/file.h"
#include "release/sha256.h"
#include "transfer/chunk_fetch.h"

namespace vendrel {

namespace {

// Each assembling thread holds one compressed and one decoded chunk (at most 5 MiB together),
// so four keep the whole install far below its memory budget while outrunning the disk.
constexpr unsigned max_assembly_threads = 4;

// Flushing is waiting on the disk, not work for the processor: more at once keep its queue full.
constexpr unsigned max_flush_threads = 8;

class FolderLog {
 public:
  void add(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.insert(folder);
  }
  std::vector<std::filesystem::path> take() {
    std::lock_guard lock(mutex_);
    return {folders_.begin(), folders_.end()};
  }

 private:
  std::mutex mutex_;
  std::set<std::filesystem::path> folders_;
};

Status assemble_item(const std::filesystem::path& build_folder, const Item& item,
                     const std::filesystem::path& chunks_folder, JobProgress& progress,
                     FolderLog& folders, std::filesystem::path& written, const ItemTurn& turn) {
  VENDREL_TRY(progress.wait_while_paused());
  VENDREL_TRY_ASSIGN(path, join_item_path(build_folder, item.path));
  std::filesystem::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return fail("No parent");
  VENDREL_TRY(ensure_folder(parent));
  for (auto folder = parent; folder != build_folder && folder.has_relative_path();
       folder = folder.parent_path())
    folders.add(folder);

  VENDREL_TRY_ASSIGN(file, platform::File::open(path, platform::OpenMode::create_new));
  Sha256 sha;
  for (const Chunk& chunk : item.chunks) {
    if (turn.abandoned()) return stopped();
    VENDREL_TRY(progress.wait_while_paused());
    VENDREL_TRY_ASSIGN(content, decode_chunk(chunks_folder, chunk));
    VENDREL_TRY(file.write_all(std::string_view(content)));
    sha.update(std::string_view(content));
    progress.add_progress(content.size());
  }
  if (sha.final_hex() != item.hash) return fail("Bad installed checksum for " + item.path);
  VENDREL_TRY(file.close());
  if (item.executable) VENDREL_TRY(platform::set_executable(path));
  written = std::move(path);
  return {};
}

}  // namespace

Result<AssembledBuild> assemble_build(const std::filesystem::path& build_folder,
                                      const Package& package,
                                      const std::filesystem::path& chunks_folder,
                                      JobProgress& progress) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(package.files.size());
  for (const Item& item : package.files) sizes.push_back(item.size);
  progress.reset_progress(TransferPhase::assembling,
                          std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}));

  FolderLog folders;
  AssembledBuild assembled;
  assembled.folder = build_folder;
  assembled.files.resize(package.files.size());
  VENDREL_TRY(run_items_in_order_of_failure(
      sizes, item_threads(max_assembly_threads), [&](const ItemTurn& turn) {
        return assemble_item(build_folder, package.files[turn.index()], chunks_folder, progress,
                             folders, assembled.files[turn.index()], turn);
      }));
  assembled.folders = folders.take();
  return assembled;
}

Status make_build_durable(const AssembledBuild& build) {
  std::vector<std::uint64_t> order(build.files.size(), 1);
  VENDREL_TRY(run_items_in_order_of_failure(
      order, item_threads(max_flush_threads), [&](const ItemTurn& turn) -> Status {
        // Opened for writing because Windows flushes only through a handle that may write.
        VENDREL_TRY_ASSIGN(file, platform::File::open(build.files[turn.index()],
                                                      platform::OpenMode::write_append));
        VENDREL_TRY(file.flush_to_disk());
        return file.close();
      }));
  // The files are durable; now their names in every folder they were created in, and the
  // subfolders' names in theirs.
  for (const auto& folder : build.folders) VENDREL_TRY(platform::sync_folder(folder));
  return platform::sync_folder(build.folder);
}

}  // namespace vendrel
