/*
 * Takes a store apart under its lock, deleting what it recognises as the store's own and leaving
 * other files where they are. Builds go first, then leftovers and chunks, then the records. Most
 * failures end the run at once, and a later run picks up whatever is left. Folders are removed
 * last and only when empty, so a foreign file keeps its folder without making the uninstall fail.
 */
#include "install/uninstall.h"

#include <vector>

#include "install/clean_run.h"
#include "install/collect.h"
#include "install/slots.h"
#include "platform/folder_entries.h"
#include "platform/folder_lock.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "platform/reparse.h"

namespace vendrel {

namespace {

// Accepts 64 lower-case hex digits, alone or followed by ".part" (64 + 5 = 69 bytes).
bool is_chunk_file_name(std::string_view name) {
  if (name.size() == 69 && name.ends_with(".part")) name.remove_suffix(5);
  if (name.size() != 64) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Status remove_chunk_cache(const std::filesystem::path& chunks) {
  VENDREL_TRY(refuse_reparse(chunks));
  VENDREL_TRY_ASSIGN(attributes, platform::read_own_attributes(chunks));
  // A missing chunks folder ends here too, as success.
  if (attributes.kind != platform::PathKind::folder) return {};

  auto names = platform::list_folder(chunks);
  if (!names) return fail(std::move(names).error().context("Could not list the chunk cache"));
  for (const auto& name : *names) {
    if (!is_chunk_file_name(path_text(name))) continue;
    const std::filesystem::path path = chunks / name;
    VENDREL_TRY_ASSIGN(entry, platform::read_own_attributes(path));
    // A matching name is not enough: a folder or link that has one is skipped.
    if (entry.kind != platform::PathKind::file || entry.reparse != platform::Reparse::none)
      continue;
    auto removed = platform::remove_entry(path);
    if (!removed)
      return fail(std::move(removed).error().context("Could not remove a cached chunk"));
  }
  (void)platform::remove_entry(chunks);  // only when empty
  return {};
}

}  // namespace

Status uninstall(const std::filesystem::path& store, const ReleaseTrust& trust) {
  auto attributes = platform::read_own_attributes(store);
  // Comes before locking, as a missing folder has nothing to lock.
  if (!attributes || attributes->kind == platform::PathKind::missing) return {};

  VENDREL_TRY_ASSIGN(lock, lock_folder(store));
  VENDREL_TRY(collect_stale_builds(store, std::nullopt, trust));
  tidy_store(store, std::nullopt, trust);
  VENDREL_TRY(remove_chunk_cache(store / chunks_folder_name));

  const auto slots_file = store / slots_file_name;
  VENDREL_TRY_ASSIGN(slots_attributes, platform::read_own_attributes(slots_file));
  // The record may be absent, for example after a first install that was cut off.
  if (slots_attributes.kind == platform::PathKind::file) {
    auto removed = platform::remove_entry(slots_file);
    if (!removed)
      return fail(std::move(removed).error().context("Could not remove installed.json"));
  }

  // The store's own record of the build that ran cleanly; gone with the builds.
  auto clean_run_removed = platform::remove_entry(store / clean_run_file_name);
  if (!clean_run_removed)
    return fail(std::move(clean_run_removed)
                    .error()
                    .context("Could not remove " + std::string(clean_run_file_name)));

  // Released before .lock is deleted, so the file is not removed while still held. It has to go
  // before the store folder, which would otherwise not be empty.
  lock.release();
  (void)platform::remove_entry(store / ".lock");
  (void)platform::remove_entry(store);  // only when empty
  return {};
}

}  // namespace vendrel
