/*
 * Flattens verified releases into plain values for the window. An installed build goes through the
 * same summary as a new release, so both are counted and fingerprinted alike.
 */
#include "engine/summaries.h"

#include "engine/job.h"
#include "install/fingerprint.h"
#include "transfer/download_plan.h"

namespace vendrel {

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
  // Only the starting point is recorded here; update_download_size keeps its 0, because counting
  // it needs the store.
  if (installed != nullptr) {
    summary.update_from = package_fingerprint(*installed);
  }
  return summary;
}

InstalledState installed_state_of(const InstalledBuild& build) {
  // No installed package is passed, so update_from stays empty: the active build is not an update
  // of itself.
  return InstalledState{build.folder, summarize_release(build.release), build.rejected};
}

std::optional<InstalledState> load_installed_state(const std::filesystem::path& store_folder,
                                                   const ReleaseTrust& trust) {
  auto build = load_installed(store_folder, trust);
  // The load error is dropped, so a caller cannot tell a failed load from an empty store.
  if (!build) return std::nullopt;
  return installed_state_of(*build);
}

}  // namespace vendrel
