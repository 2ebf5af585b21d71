#include "engine/summaries.h"

#include <string>
#include <unordered_set>

#include "engine/job.h"
#include "install/fingerprint.h"
#include "transfer/download_plan.h"

namespace vendrel {

namespace {

// As the update counts it from the documents alone: a file whose content, size and executable
// flag the installed package holds under any name is shared from there, and of every other
// file only the chunks whose content the installed package holds nowhere are fetched.
std::uint64_t update_download_size(const Package& game, const Package& installed) {
  std::unordered_set<std::string> held_files;
  std::unordered_set<std::string> held_chunks;
  for (const Item& item : installed.files) {
    held_files.insert(item.hash + (item.executable ? "x" : "-") + std::to_string(item.size));
    for (const Chunk& chunk : item.chunks) held_chunks.insert(chunk.hash);
  }
  WrittenItems written(game.files.size(), 1);
  for (std::size_t i = 0; i < game.files.size(); ++i) {
    const Item& item = game.files[i];
    if (held_files.contains(item.hash + (item.executable ? "x" : "-") + std::to_string(item.size)))
      written[i] = 0;
  }
  std::uint64_t bytes = 0;
  for (const Chunk& chunk : needed_chunks(game, written))
    if (!held_chunks.contains(chunk.hash)) bytes += chunk.bytes;
  return bytes;
}

}  // namespace

ReleaseSummary summarize_release(const VerifiedRelease& release, const Package* installed) {
  const Package& game = release.artifacts.game;
  ReleaseSummary summary;
  summary.version = game.version;
  summary.launcher_version = release.artifacts.launcher.version;
  summary.notes = release.notes;
  summary.items.reserve(game.files.size());
  for (const Item& item : game.files) {
    summary.items.push_back(ItemSummary{item.path, item.size});
    summary.total_size += item.size;
  }
  // Counted as the download counts them: a chunk shared by several files is fetched once.
  for (const Chunk& chunk : needed_chunks(game)) summary.download_size += chunk.bytes;
  summary.protocol = release.protocol;
  summary.sequence = release.sequence;
  summary.fingerprint = package_fingerprint(game);
  if (installed != nullptr) {
    summary.update_from = package_fingerprint(*installed);
    summary.update_download_size = update_download_size(game, *installed);
  }
  return summary;
}

InstalledState installed_state_of(const InstalledBuild& build) {
  return InstalledState{build.folder, summarize_release(build.release), build.rejected};
}

std::optional<InstalledState> load_installed_state(const std::filesystem::path& store_folder,
                                                   const ReleaseTrust& trust) {
  auto build = load_installed(store_folder, trust);
  if (!build) return std::nullopt;
  return installed_state_of(*build);
}

}  // namespace vendrel
