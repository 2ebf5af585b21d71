#include "install/install_release.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "install/assemble.h"
#include "install/background_flush.h"
#include "install/chunk_source.h"
#include "install/collect.h"
#include "install/item_path.h"
#include "install/local_seeds.h"
#include "install/mend_build.h"
#include "install/seen_record.h"
#include "install/verify_build.h"
#include "platform/ensure_folder.h"
#include "platform/file.h"
#include "platform/file_link.h"
#include "platform/folder_entries.h"
#include "platform/folder_lock.h"
#include "platform/random.h"
#include "platform/write_atomic.h"
#include "transfer/download_plan.h"
#include "transfer/ensure_chunks.h"

namespace vendrel {

namespace {

constexpr int max_build_name_tries = 65536;

Result<std::filesystem::path> create_build_folder(const std::filesystem::path& store) {
  for (int attempt = 0; attempt < max_build_name_tries; ++attempt) {
    std::string name =
        std::string(build_name_prefix) + platform::random_alphanumeric(build_name_random_length);
    std::filesystem::path folder = store / name;
    auto created = platform::create_folder(folder);
    if (!created)
      return fail(std::move(created).error().context("Could not create the build folder"));
    if (*created == platform::Created::yes) return folder;
    // The name is taken: draw another.
  }
  return fail("too many temporary files exist");
}

// Removes the new build folder with everything in it unless the install got as far as the
// slot switch.
class NewBuild {
 public:
  explicit NewBuild(std::filesystem::path folder) : folder_(std::move(folder)) {}
  NewBuild(const NewBuild&) = delete;
  NewBuild& operator=(const NewBuild&) = delete;
  ~NewBuild() {
    if (folder_.empty()) return;
    (void)platform::remove_tree(folder_);
  }
  const std::filesystem::path& folder() const { return folder_; }
  void keep() { folder_.clear(); }

 private:
  std::filesystem::path folder_;
};

// Unless dismissed, moves what the new build holds of finished files into the cache when the
// install ends without its switch.
class KeepFinishedFiles {
 public:
  KeepFinishedFiles(const AssembledBuild& build, const Package& package,
                    const std::filesystem::path& chunks_folder)
      : build_(build), package_(package), chunks_folder_(chunks_folder) {}
  KeepFinishedFiles(const KeepFinishedFiles&) = delete;
  KeepFinishedFiles& operator=(const KeepFinishedFiles&) = delete;
  ~KeepFinishedFiles() {
    if (!dismissed_) keep_finished_files(build_, package_, chunks_folder_);
  }
  void dismiss() { dismissed_ = true; }

 private:
  const AssembledBuild& build_;
  const Package& package_;
  const std::filesystem::path& chunks_folder_;
  bool dismissed_ = false;
};

// The OS's words for a full volume differ by system and language; the player gets one plain
// statement above them.
Error tell_full_disk(Error error) {
  if (!error.is(ErrorKind::disk_full)) return error;
  return std::move(error).context("The disk is full");
}
Status tell_full_disk(Status status) {
  if (status) return status;
  return fail(tell_full_disk(std::move(status).error()));
}

// How this store's volume lets a new build share the files it has in common with the old one:
// tried once on the old build's release.json, so a volume that can neither clone nor link never
// counts on it in the free-space check. The probe's name is that of an unfinished safe write,
// which the next store operation removes should a crash leave it.
Sharing sharing_of(const std::filesystem::path& store, const std::filesystem::path& old_folder) {
  const std::filesystem::path probe = store / (".tmp" + platform::random_alphanumeric(6));
  const std::filesystem::path from = old_folder / build_release_file_name;
  Sharing sharing = Sharing::none;
  if (auto cloned = platform::clone_file(from, probe); cloned && *cloned == platform::Cloned::yes)
    sharing = Sharing::clone;
  else if (auto linked = platform::link_file(from, probe);
           linked && *linked == platform::Linked::yes)
    sharing = Sharing::link;
  if (sharing != Sharing::none) (void)platform::remove_entry(probe);
  return sharing;
}

// The files of the builds the store holds, as the first source of every chunk. The previous
// build's document is read only for this and let go again.
void add_seeds(LocalSeeds& seeds, const std::filesystem::path& store, const Slots& slots,
               const InstalledBuild* active, const ReleaseTrust& trust) {
  if (active) seeds.add_build(active->folder, active->game());
  if (!slots.previous) return;
  auto folder = resolve_slot(store, *slots.previous);
  if (!folder) return;
  if (auto release = read_build_release(*folder, trust))
    seeds.add_build(*folder, release->artifacts.game);
}

// For each item of `game`, a file of the old build with the same size, hash and executable
// flag, wherever it lies in that build; empty where the content is new. `vouched` gets, per
// item, what the old build's seen record says that file looked like when it last hashed right.
LinkSources plan_links(const std::filesystem::path& store, const std::string& old_slot,
                       const InstalledBuild& old_build, const Package& game,
                       SourceRecords& vouched) {
  const Package& old_game = old_build.game();
  const SeenFiles seen = load_seen_record(store, old_slot, old_game);
  std::unordered_map<std::string, std::size_t> old_items;
  for (std::size_t i = 0; i < old_game.files.size(); ++i) {
    const Item& item = old_game.files[i];
    old_items.emplace(item.hash + (item.executable ? "x" : "-"), i);
  }
  LinkSources sources(game.files.size());
  vouched.assign(game.files.size(), std::nullopt);
  for (std::size_t i = 0; i < game.files.size(); ++i) {
    const Item& item = game.files[i];
    auto found = old_items.find(item.hash + (item.executable ? "x" : "-"));
    if (found == old_items.end() || old_game.files[found->second].size != item.size) continue;
    auto path = join_item_path(old_build.folder, old_game.files[found->second].path);
    if (!path) continue;
    sources[i] = std::move(*path);
    if (found->second < seen.size()) vouched[i] = seen[found->second];
  }
  return sources;
}

}  // namespace

Result<InstalledBuild> install_release(const std::filesystem::path& store,
                                       const VerifiedRelease& release, const ServiceClient& client,
                                       JobProgress& progress, const ReleaseTrust& trust,
                                       OldActive what_of_old_active) {
  VENDREL_TRY_ASSIGN(lock, lock_folder(store));

  // A missing or damaged installed.json makes the store count as empty; a record whose active
  // build no longer loads still hands on its previous build.
  std::optional<Slots> old_slots;
  // Only the old build's sequence and which of its files the new build can share are needed
  // from here on; its release document is let go, so two documents of a large package are
  // never held beside the new one.
  const Package& game = release.artifacts.game;
  bool old_active = false;
  std::uint64_t old_sequence = 0;
  LinkSources link_sources;
  SourceRecords vouched;
  Sharing sharing = Sharing::none;
  LocalSeeds seeds;
  if (auto slots = load_slots(store)) {
    old_slots = std::move(*slots);
    auto build = load_build(*old_slots, store, trust);
    if (build) {
      old_active = true;
      old_sequence = build->release.sequence;
      sharing = sharing_of(store, build->folder);
      if (sharing != Sharing::none)
        link_sources = plan_links(store, old_slots->active, *build, game, vouched);
    }
    add_seeds(seeds, store, *old_slots, build ? &*build : nullptr, trust);
  }
  if (old_active && old_sequence > release.sequence)
    return fail("A newer version is already installed");
  const std::filesystem::path chunks_folder = store / chunks_folder_name;
  // Only the files not shared with the old build are written, and only their chunks are needed.
  WrittenItems written(game.files.size(), 1);
  for (std::size_t i = 0; i < link_sources.size(); ++i)
    if (!link_sources[i].empty()) written[i] = 0;
  // What an install cut off by a crash wrote whole is kept before its build goes: every file of
  // this package it wrote itself, also one the old build holds too (a repair's rewritten file).
  if (ensure_folder(chunks_folder)) {
    std::vector<std::string> wanted;
    for (const Item& item : game.files) wanted.push_back(item.hash);
    std::sort(wanted.begin(), wanted.end());
    keep_files_of_unfinished_builds(store, old_slots, trust, chunks_folder, wanted);
  }
  // Also with nothing active: an install cut off before its switch left a whole build that no
  // record names.
  tidy_store(store, old_slots, trust);

  // Whole files an interrupted install kept need no chunks either, and take no new room; one
  // it kept in part goes on from there. A kept file wins over sharing the old build's: an
  // interrupted repair kept the files it had just written anew because the old ones were
  // damaged.
  const KeptFiles kept = find_kept_files(chunks_folder, game, {});
  for (std::size_t i = 0; i < game.files.size() && i < link_sources.size(); ++i) {
    if (kept.whole[i].empty() && kept.partial[i].empty()) continue;
    link_sources[i].clear();
    written[i] = 1;
  }
  WrittenItems to_write = written;
  for (std::size_t i = 0; i < kept.whole.size(); ++i)
    if (!kept.whole[i].empty()) to_write[i] = 0;
  VENDREL_TRY_ASSIGN(
      supply, supply_chunks(client, chunks_folder, game, to_write, kept_file_names(game, kept),
                            progress, [&](const Chunk& chunk) { return seeds.has(chunk); }));
  // With nothing to fetch while the files are written, the bar follows the files instead.
  const bool downloading = !supply.streamed.empty();

  auto created = create_build_folder(store);
  if (!created) return fail(tell_full_disk(std::move(created).error()));
  const std::filesystem::path folder = std::move(*created);
  NewBuild new_build(folder);
  AssembledBuild assembled;
  assembled.folder = folder;
  assembled.resize(game.files.size());
  // Destroyed before the new build folder goes: what was written whole stays for the next run.
  KeepFinishedFiles keep_finished(assembled, game, chunks_folder);
  VENDREL_TRY(tell_full_disk(write_atomic(folder / build_release_file_name, release.raw)));

  // One pipeline: each file is written as its chunks arrive, several files at once, and each
  // goes to disk in the background once it is closed, while the others still download.
  const ChunkSource source(chunks_folder, std::move(supply.cached), client, &seeds);
  std::uint64_t total_size = 0;
  for (const Item& item : game.files) total_size += item.size;
  {
    // One flush of the volume for the whole build where the system can be trusted with it.
    BackgroundFlush flush(game.files.size(), flush_threads(), folder);
    if (!downloading) progress.reset_progress(TransferPhase::assembling, total_size);
    VENDREL_TRY_ASSIGN(remaining,
                       take_kept_files(assembled, game, kept.whole, to_write, progress,
                                       downloading ? CountContent::no : CountContent::yes, &flush));
    VENDREL_TRY(tell_full_disk(write_items(assembled, game, remaining, source, progress,
                                           downloading ? CountContent::no : CountContent::yes,
                                           &flush, kept.partial)));
    if (downloading) {
      progress.reset_progress(TransferPhase::assembling, total_size);
      flush.report_to(progress);
    }
    VENDREL_TRY(tell_full_disk(
        link_items(assembled, game, link_sources, source, progress, &flush, sharing, vouched)));
    VENDREL_TRY(tell_full_disk(make_build_durable(assembled, &flush, &progress)));
  }
  // The build folder's own name in the store, before anything points at it.
  VENDREL_TRY(platform::sync_folder(store));
  VerifyLog log;
  log.settle_time = platform::change_time_resolution(folder);
  // What this install wrote was hashed as it was written; reading it back now would read the
  // same bytes from memory again. The check reads the files it did not write.
  log.good = assembled.hashed;
  log.seen = std::move(assembled.seen);
  // A shared file the check reads had its times moved when it got its new name; one looked at
  // within the same tick could not be told apart from a later write, and would be read again at
  // the first Play. Waiting out a volume that keeps times to the second or two is not worth it.
  const bool settles_soon = log.settle_time <= std::chrono::milliseconds(100);
  bool shared_to_read = false;
  for (std::size_t i = 0; i < game.files.size(); ++i)
    if ((assembled.linked[i] || assembled.cloned[i]) && !assembled.hashed[i]) shared_to_read = true;
  if (shared_to_read && settles_soon) std::this_thread::sleep_for(log.settle_time);
  bool mended_shared = false;
  for (;;) {
    Status verified = verify_build(folder, game, progress, log, Rehash::every_file);
    if (verified) break;
    // Every file before the failing one hashed right. A shared file that fails is damaged in
    // the old build too (a repair): the new build gets a file of its own, written from the
    // chunks, and the check goes on from there.
    const auto failed =
        static_cast<std::size_t>(std::find(log.good.begin(), log.good.end(), 0) - log.good.begin());
    if (verified.error().is(ErrorKind::stopped) || failed >= game.files.size() ||
        !(assembled.linked[failed] || assembled.cloned[failed]))
      return std::unexpected(std::move(verified).error());
    VENDREL_TRY(tell_full_disk(rewrite_linked_item(assembled, game, failed, source, progress)));
    mended_shared = true;
    // The next pass reads the new file, and its record must tell a later write apart.
    if (settles_soon) std::this_thread::sleep_for(log.settle_time);
  }

  std::u8string utf8_name = folder.filename().u8string();
  if (utf8_name.empty()) return fail("No slot name");
  Slots new_slots;
  new_slots.active.assign(utf8_name.begin(), utf8_name.end());
  // Lets the first Play skip reading what was just checked; without it Play reads every file.
  (void)save_seen_record(store, new_slots.active, game, log.seen);
  if (old_active && what_of_old_active == OldActive::becomes_previous)
    new_slots.previous = old_slots->active;
  else if (old_slots)
    new_slots.previous = old_slots->previous;

  VENDREL_TRY_ASSIGN(installed, load_build(new_slots, store, trust));
  VENDREL_TRY(progress.wait_while_paused());
  if (auto saved = save_slots(new_slots, store); !saved) {
    // A failure after the rename (the folder sync) leaves the new record in place; the build
    // it names must then stay, or neither build would be active.
    if (auto now = load_slots(store); now && *now == new_slots) new_build.keep();
    return std::unexpected(std::move(saved).error());
  }
  new_build.keep();
  keep_finished.dismiss();

  // A repair replaced a damaged build whose files the fallback may share; an update found a
  // shared file damaged. Either way the fallback is checked, and mended from the new build and
  // the service, before it can ever be rolled back to.
  if (new_slots.previous && (mended_shared || what_of_old_active == OldActive::is_replaced)) {
    LocalSeeds fresh;
    fresh.add_build(installed.folder, installed.game());
    const ChunkSource mend_source(chunks_folder, {}, client, &fresh);
    // The install itself is done; a fallback that could not be kept whole is dropped inside.
    (void)keep_fallback(store, new_slots, trust, mend_source, progress);
  }

  // The new build holds every byte of its package: a compressed second copy in the cache
  // would only take the room of the game again.
  drop_cached_chunks(chunks_folder, game);
  tidy_store(store, new_slots, trust);
  return installed;
}

}  // namespace vendrel
