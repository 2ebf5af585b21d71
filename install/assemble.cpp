#include "install/assemble.h"

#include <mutex>
#include <numeric>
#include <set>
#include <vector>

#include "install/item_path.h"
#include "install/parallel_items.h"
#include "platform/ensure_folder.h"
#include "platform/file.h"
#include "platform/file_link.h"
#include "platform/path_text.h"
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

// Writes the item's content from its chunks into a new file at `path`.
Status write_item(const std::filesystem::path& path, const Item& item,
                  const std::filesystem::path& chunks_folder, JobProgress& progress,
                  const ItemTurn* turn) {
  VENDREL_TRY_ASSIGN(file, platform::File::open(path, platform::OpenMode::create_new));
  Sha256 sha;
  for (const Chunk& chunk : item.chunks) {
    if (turn && turn->abandoned()) return stopped();
    VENDREL_TRY(progress.wait_while_paused());
    VENDREL_TRY_ASSIGN(content, decode_chunk(chunks_folder, chunk));
    VENDREL_TRY(file.write_all(std::string_view(content)));
    sha.update(std::string_view(content));
    progress.add_progress(content.size());
  }
  if (sha.final_hex() != item.hash) return fail("Bad installed checksum for " + item.path);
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

Status assemble_item(const std::filesystem::path& build_folder, const Item& item,
                     const std::filesystem::path& chunks_folder,
                     const std::filesystem::path& link_source, JobProgress& progress,
                     FolderLog& folders, std::filesystem::path& written, char& linked,
                     const ItemTurn& turn) {
  VENDREL_TRY(progress.wait_while_paused());
  VENDREL_TRY_ASSIGN(path, join_item_path(build_folder, item.path));
  std::filesystem::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return fail("No parent");
  VENDREL_TRY(ensure_folder(parent));
  for (auto folder = parent; folder != build_folder && folder.has_relative_path();
       folder = folder.parent_path())
    folders.add(folder);

  if (!link_source.empty() && link_item(link_source, path)) {
    linked = 1;
    progress.add_progress(item.size);
  } else {
    VENDREL_TRY(write_item(path, item, chunks_folder, progress, &turn));
  }
  written = std::move(path);
  return {};
}

Status flush_file(const std::filesystem::path& path) {
  // Opened for writing because Windows flushes only through a handle that may write.
  VENDREL_TRY_ASSIGN(file, platform::File::open(path, platform::OpenMode::write_append));
  VENDREL_TRY(file.flush_to_disk());
  return file.close();
}

}  // namespace

Result<AssembledBuild> assemble_build(const std::filesystem::path& build_folder,
                                      const Package& package,
                                      const std::filesystem::path& chunks_folder,
                                      JobProgress& progress, const LinkSources& link_sources) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(package.files.size());
  for (const Item& item : package.files) sizes.push_back(item.size);
  progress.reset_progress(TransferPhase::assembling,
                          std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}));

  static const std::filesystem::path no_source;
  FolderLog folders;
  AssembledBuild assembled;
  assembled.folder = build_folder;
  assembled.files.resize(package.files.size());
  assembled.linked.resize(package.files.size(), 0);
  VENDREL_TRY(run_items_in_order_of_failure(
      sizes, item_threads(max_assembly_threads), [&](const ItemTurn& turn) {
        const std::size_t index = turn.index();
        const std::filesystem::path& source =
            index < link_sources.size() ? link_sources[index] : no_source;
        return assemble_item(build_folder, package.files[index], chunks_folder, source, progress,
                             folders, assembled.files[index], assembled.linked[index], turn);
      }));
  assembled.folders = folders.take();
  return assembled;
}

Status rewrite_linked_item(AssembledBuild& build, const Package& package, std::size_t index,
                           const std::filesystem::path& chunks_folder, JobProgress& progress) {
  const std::filesystem::path& path = build.files[index];
  // Only the new build's name goes; the older build keeps its file, damaged or not, for its
  // own check to judge.
  std::error_code code;
  std::filesystem::remove(path, code);
  if (code) return fail(Error("Could not remove " + path_text(path)).with_cause(code.message()));
  VENDREL_TRY(write_item(path, package.files[index], chunks_folder, progress, nullptr));
  build.linked[index] = 0;
  VENDREL_TRY(flush_file(path));
  return platform::sync_folder(path.parent_path());
}

Status make_build_durable(const AssembledBuild& build) {
  std::vector<std::uint64_t> order(build.files.size(), 1);
  VENDREL_TRY(run_items_in_order_of_failure(order, item_threads(max_flush_threads),
                                            [&](const ItemTurn& turn) -> Status {
                                              // A second name of an older build's file: its bytes
                                              // went to disk with that build.
                                              if (build.linked[turn.index()]) return {};
                                              return flush_file(build.files[turn.index()]);
                                            }));
  // The files are durable; now their names in every folder they were created in, and the
  // subfolders' names in theirs.
  for (const auto& folder : build.folders) VENDREL_TRY(platform::sync_folder(folder));
  return platform::sync_folder(build.folder);
}

}  // namespace vendrel
