#include "install/install_release.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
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
#include "platform/path_text.h"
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
  KeepFinishedFiles(Assembly& assembly, const std::filesystem::path& chunks_folder)
      : assembly_(assembly), chunks_folder_(chunks_folder) {}
  KeepFinishedFiles(const KeepFinishedFiles&) = delete;
  KeepFinishedFiles& operator=(const KeepFinishedFiles&) = delete;
  ~KeepFinishedFiles() {
    if (!dismissed_) assembly_.keep_finished_files(chunks_folder_);
  }
  void dismiss() { dismissed_ = true; }

 private:
  Assembly& assembly_;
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

// What the store holds that the new build can use, and what must still come from elsewhere.
// Only the old build's sequence and which of its files the new build can share are kept; its
// release document is let go, so two documents of a large package are never held beside the
// new one.
struct InstallPlan {
  std::optional<Slots> old_slots;  // a missing or damaged installed.json counts as empty
  bool old_active = false;         // the old active build loads
  std::uint64_t old_sequence = 0;
  LinkSources link_sources;  // per item: the old build's file the new build shares
  SourceRecords vouched;
  Sharing sharing = Sharing::none;
  LocalSeeds seeds;  // the installed builds' files, as the first source of every chunk
  KeptFiles kept;    // what an interrupted install kept
  // Per item: not shared, and no whole kept file holds it.
  WrittenItems to_write;
};

Result<InstallPlan> plan_install(const std::filesystem::path& store, const VerifiedRelease& release,
                                 const ReleaseTrust& trust,
                                 const std::filesystem::path& chunks_folder) {
  const Package& game = release.artifacts.game;
  InstallPlan plan;
  // A record whose active build no longer loads still hands on its previous build.
  if (auto slots = load_slots(store)) {
    plan.old_slots = std::move(*slots);
    auto build = load_build(*plan.old_slots, store, trust);
    if (build) {
      plan.old_active = true;
      plan.old_sequence = build->release.sequence;
      plan.sharing = sharing_of(store, build->folder);
      if (plan.sharing != Sharing::none)
        plan.link_sources = plan_links(store, plan.old_slots->active, *build, game, plan.vouched);
    }
    add_seeds(plan.seeds, store, *plan.old_slots, build ? &*build : nullptr, trust);
  }
  if (plan.old_active && plan.old_sequence > release.sequence)
    return fail("A newer version is already installed");
  // What an install cut off by a crash wrote whole is kept before its build goes: every file of
  // this package it wrote itself, also one the old build holds too (a repair's rewritten file).
  if (ensure_folder(chunks_folder)) {
    std::vector<std::string> wanted;
    for (const Item& item : game.files) wanted.push_back(item.hash);
    std::sort(wanted.begin(), wanted.end());
    keep_files_of_unfinished_builds(store, plan.old_slots, trust, chunks_folder, wanted);
  }
  // Also with nothing active: an install cut off before its switch left a whole build that no
  // record names.
  tidy_store(store, plan.old_slots, trust);

  // Whole files an interrupted install kept need no chunks either, and take no new room; one
  // it kept in part goes on from there. A kept file wins over sharing the old build's: an
  // interrupted repair kept the files it had just written anew because the old ones were
  // damaged.
  plan.kept = find_kept_files(chunks_folder, game, {});
  for (std::size_t i = 0; i < game.files.size() && i < plan.link_sources.size(); ++i)
    if (!plan.kept.whole[i].empty() || !plan.kept.partial[i].empty()) plan.link_sources[i].clear();
  plan.to_write.assign(game.files.size(), 1);
  for (std::size_t i = 0; i < game.files.size(); ++i)
    if ((i < plan.link_sources.size() && !plan.link_sources[i].empty()) ||
        !plan.kept.whole[i].empty())
      plan.to_write[i] = 0;
  return plan;
}

// The new build, named in the store: its release.json, every file written, kept or shared,
// and all of it on disk, its own name in the store too, before anything points at it. One pipeline:
// each file is written as its chunks arrive, several files at once, and each goes to disk in the
// background once it is closed, while the others still download.
Status assemble_new_build(Assembly& assembly, const VerifiedRelease& release, InstallPlan& plan,
                          const ChunkSource& source, bool downloading, JobProgress& progress) {
  const Package& game = release.artifacts.game;
  VENDREL_TRY(write_atomic(assembly.folder() / build_release_file_name, release.raw));
  std::uint64_t total_size = 0;
  for (const Item& item : game.files) total_size += item.size;
  // With nothing to fetch while the files are written, the bar follows the files instead.
  const CountContent count = downloading ? CountContent::no : CountContent::yes;
  if (!downloading) progress.reset_progress(TransferPhase::assembling, total_size);
  VENDREL_TRY_ASSIGN(remaining,
                     assembly.take_kept_files(plan.kept.whole, plan.to_write, progress, count));
  VENDREL_TRY(assembly.write_items(remaining, source, progress, count, plan.kept.partial));
  if (downloading) {
    progress.reset_progress(TransferPhase::assembling, total_size);
    assembly.report_flushes_to(progress);
  }
  VENDREL_TRY(
      assembly.share_items(plan.link_sources, source, progress, plan.sharing, plan.vouched));
  return assembly.make_durable(&progress);
}

// Checks the new build, reading what this install did not write and hash itself. A shared
// file that fails is damaged in the old build too (a repair): the new build gets a file of its
// own, written from the chunks, and the check goes on from there. Sets `mended_shared` then.
Status verify_and_mend(Assembly& assembly, const Package& game, const ChunkSource& source,
                       JobProgress& progress, VerifyLog& log, bool& mended_shared) {
  log.settle_time = platform::change_time_resolution(assembly.folder());
  // What this install wrote was hashed as it was written; reading it back now would read the
  // same bytes from memory again. The check reads the files it did not write.
  log.good = assembly.hashed();
  log.seen = assembly.take_seen();
  // A shared file the check reads had its times moved when it got its new name; one looked at
  // within the same tick could not be told apart from a later write, and would be read again at
  // the first Play. Waiting out a volume that keeps times to the second or two is not worth it.
  const bool settles_soon = log.settle_time <= std::chrono::milliseconds(100);
  const auto& items = assembly.items();
  const bool shared_to_read = std::any_of(items.begin(), items.end(), [](const AssemblyItem& item) {
    return item.shared() && !item.hashed;
  });
  if (shared_to_read && settles_soon) std::this_thread::sleep_for(log.settle_time);
  for (;;) {
    Status verified = verify_build(assembly.folder(), game, progress, log, Rehash::every_file);
    if (verified) return {};
    // Every file before the failing one hashed right.
    const auto failed =
        static_cast<std::size_t>(std::find(log.good.begin(), log.good.end(), 0) - log.good.begin());
    if (verified.error().is(ErrorKind::stopped) || failed >= game.files.size() ||
        !items[failed].shared())
      return verified;
    VENDREL_TRY(tell_full_disk(assembly.rewrite_shared_item(failed, source, progress)));
    mended_shared = true;
    // The next pass reads the new file, and its record must tell a later write apart.
    if (settles_soon) std::this_thread::sleep_for(log.settle_time);
  }
}

// Whether `path` holds exactly `bytes`, read back in blocks so that a large document is never
// held twice.
Status holds_exactly(const std::filesystem::path& path, std::string_view bytes) {
  constexpr std::size_t block_bytes = 262144;
  VENDREL_TRY_ASSIGN(file, platform::File::open_regular(path, platform::OpenMode::read));
  std::vector<char> buffer(block_bytes);
  std::size_t at = 0;
  for (;;) {
    VENDREL_TRY_ASSIGN(got, file.read(std::as_writable_bytes(std::span(buffer))));
    if (got == 0) break;
    if (got > bytes.size() - at || std::string_view(buffer.data(), got) != bytes.substr(at, got))
      return fail("Damaged file: " + path_text(path));
    at += got;
  }
  VENDREL_TRY(file.close());
  if (at != bytes.size()) return fail("Damaged file: " + path_text(path));
  return {};
}

// Switches installed.json to the new build, which then stays: the one step that makes it the
// game. The old active build becomes the fallback unless it is the one replaced. Its
// release.json is read back first and must hold exactly the document verified: nothing names
// a build that would not load.
Result<Slots> commit(const std::filesystem::path& store, const InstallPlan& plan,
                     OldActive what_of_old_active, const VerifiedRelease& release,
                     const VerifyLog& log, JobProgress& progress, NewBuild& new_build,
                     KeepFinishedFiles& keep_finished) {
  std::u8string utf8_name = new_build.folder().filename().u8string();
  if (utf8_name.empty()) return fail("No slot name");
  Slots new_slots;
  new_slots.active.assign(utf8_name.begin(), utf8_name.end());
  // Lets the first Play skip reading what was just checked; without it Play reads every file.
  (void)save_seen_record(store, new_slots.active, release.artifacts.game, log.seen);
  if (plan.old_active && what_of_old_active == OldActive::becomes_previous)
    new_slots.previous = plan.old_slots->active;
  else if (plan.old_slots)
    new_slots.previous = plan.old_slots->previous;

  VENDREL_TRY(holds_exactly(new_build.folder() / build_release_file_name, release.raw));
  VENDREL_TRY(progress.wait_while_paused());
  if (auto saved = save_slots(new_slots, store); !saved) {
    // A failure after the rename (the folder sync) leaves the new record in place; the build
    // it names must then stay, or neither build would be active.
    if (auto now = load_slots(store); now && *now == new_slots) new_build.keep();
    return std::unexpected(std::move(saved).error());
  }
  new_build.keep();
  keep_finished.dismiss();
  return new_slots;
}

}  // namespace

Result<std::filesystem::path> install_release(const std::filesystem::path& store,
                                              const VerifiedRelease& release,
                                              const ServiceClient& client, JobProgress& progress,
                                              const ReleaseTrust& trust,
                                              OldActive what_of_old_active) {
  VENDREL_TRY_ASSIGN(lock, lock_folder(store));
  const Package& game = release.artifacts.game;
  const std::filesystem::path chunks_folder = store / chunks_folder_name;

  VENDREL_TRY_ASSIGN(plan, plan_install(store, release, trust, chunks_folder));

  // Only the chunks of what is still to be written are needed, and none an installed build
  // holds.
  VENDREL_TRY_ASSIGN(
      supply,
      supply_chunks(client, chunks_folder, game, plan.to_write, kept_file_names(game, plan.kept),
                    progress, [&](const Chunk& chunk) { return plan.seeds.has(chunk); }));
  const bool downloading = !supply.streamed.empty();

  auto created = create_build_folder(store);
  if (!created) return fail(tell_full_disk(std::move(created).error()));
  const std::filesystem::path folder = std::move(*created);
  NewBuild new_build(folder);
  const ChunkSource source(chunks_folder, std::move(supply.cached), client, &plan.seeds);
  Assembly assembly(folder, game, Flushing::in_background);
  // Runs before the new build folder goes: what was written whole stays for the next run.
  KeepFinishedFiles keep_finished(assembly, chunks_folder);
  VENDREL_TRY(
      tell_full_disk(assemble_new_build(assembly, release, plan, source, downloading, progress)));

  VerifyLog log;
  bool mended_shared = false;
  VENDREL_TRY(verify_and_mend(assembly, game, source, progress, log, mended_shared));

  VENDREL_TRY_ASSIGN(slots, commit(store, plan, what_of_old_active, release, log, progress,
                                   new_build, keep_finished));
  // A repair replaced a damaged build whose files the fallback may share; an update found a
  // shared file damaged. Either way the fallback is checked, and mended from the new build and
  // the service, before it can ever be rolled back to.
  if (slots.previous && (mended_shared || what_of_old_active == OldActive::is_replaced)) {
    LocalSeeds fresh;
    fresh.add_build(folder, game);
    const ChunkSource mend_source(chunks_folder, {}, client, &fresh);
    // The install itself is done; a fallback that could not be kept whole is dropped inside.
    (void)keep_fallback(store, slots, trust, mend_source, progress);
  }
  // The new build holds every byte of its package: a compressed second copy in the cache
  // would only take the room of the game again.
  drop_cached_chunks(chunks_folder, game);
  tidy_store(store, slots, trust);
  return folder;
}

}  // namespace vendrel
