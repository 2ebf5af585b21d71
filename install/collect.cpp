/*
 * Clears a store of the builds its kept slots do not name and of temporary files from cut-off
 * writes. A release that verifies supplies the list of files to remove; a folder without
 * release.json goes only if it holds nothing but temporary files. Moving reusable files into the
 * chunk cache has to come before the tidying, which would delete those same files.
 */
#include "install/collect.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "install/installed_build.h"
#include "install/item_path.h"
#include "install/seen_record.h"
#include "platform/file.h"
#include "platform/file_link.h"
#include "platform/folder_entries.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"

namespace vendrel {

namespace {

// Lossy on purpose: a name that is not valid Unicode never matches a slot name anyway.
std::string utf8_name(const std::filesystem::path& name) { return path_text(name); }

Result<std::vector<std::string>> list_names(const std::filesystem::path& folder) {
  VENDREL_TRY_ASSIGN(entries, platform::list_folder(folder));
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const std::filesystem::path& entry : entries) names.push_back(utf8_name(entry));
  return names;
}

// Without `keep` no name is kept, and a missing previous slot matches nothing.
bool kept(const std::optional<Slots>& keep, std::string_view name) {
  return keep && (name == keep->active || (keep->previous && name == *keep->previous));
}

Status remove_file(const std::filesystem::path& path) {
  VENDREL_TRY(platform::remove_entry(path));
  return {};
}

// Ten characters are the four of ".tmp" and six letters or digits: ".tmpA1b2C3" passes,
// ".tmpA1b2C" and ".tmp-1b2C3" do not.
bool is_safe_write_leftover(std::string_view name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

bool is_plain_file(const std::filesystem::path& path) {
  auto attributes = platform::read_own_attributes(path);
  return attributes && attributes->kind == platform::PathKind::file &&
         attributes->reparse == platform::Reparse::none;
}

// Unfinished safe-write temporary files directly in `folder`; errors are dropped, the next
// store operation tries again.
void remove_safe_write_leftovers(const std::filesystem::path& folder) {
  auto names = list_names(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!is_safe_write_leftover(name) || !is_plain_file(folder / name)) continue;
    (void)platform::remove_entry(folder / name);
  }
}

// release.json goes after the listed files because collect_stale_builds knows a build by it. If
// removing a listed file fails, the early return leaves it in place, so the next run can read the
// list again and go on.
Status collect_build(const std::filesystem::path& folder, const Package& game) {
  std::set<std::filesystem::path> folders;
  for (const Item& item : game.files) {
    VENDREL_TRY_ASSIGN(path, join_item_path(folder, item.path));
    VENDREL_TRY_ASSIGN(attributes, platform::read_own_attributes(path));
    // A listed path that is already missing, or is now a folder or a reparse point, is passed over
    // without error, so a half-collected build can be collected again.
    if (attributes.kind == platform::PathKind::file &&
        attributes.reparse == platform::Reparse::none)
      VENDREL_TRY(remove_file(path));
    // Climbs from the file to the build folder and stops at the first parent already noted, whose
    // own parents were noted with it. "a/b/x" adds "a/b" and "a"; "a/b/y" then stops at "a/b".
    for (auto parent = path.parent_path(); parent != folder && parent.has_relative_path();
         parent = parent.parent_path()) {
      if (!folders.insert(parent).second) break;
    }
  }
  // Deepest first: a path sorts after every folder that holds it.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    (void)platform::remove_entry(*it);  // only succeeds on an empty folder
  // A release.json replace cut off by a crash; the build is going, and the temporary file
  // would keep its folder.
  remove_safe_write_leftovers(folder);
  VENDREL_TRY(remove_file(folder / build_release_file_name));
  (void)platform::remove_entry(folder);
  return {};
}

}  // namespace

Status collect_stale_builds(const std::filesystem::path& store, const std::optional<Slots>& keep,
                            const ReleaseTrust& trust) {
  VENDREL_TRY_ASSIGN(names, list_names(store));
  for (const std::string& name : names) {
    if (kept(keep, name)) continue;
    auto folder = resolve_slot(store, name);
    if (!folder) continue;
    auto release = read_build_release(*folder, trust);
    if (!release) continue;
    VENDREL_TRY(collect_build(*folder, release->artifacts.game));
  }
  return {};
}

void remove_abandoned_builds(const std::filesystem::path& store, const std::optional<Slots>& keep) {
  auto names = list_names(store);
  if (!names) return;
  for (const std::string& name : *names) {
    if (kept(keep, name)) continue;
    auto folder = resolve_slot(store, name);
    if (!folder) continue;
    auto attributes = platform::read_own_attributes(*folder);
    if (!attributes || attributes->kind != platform::PathKind::folder) continue;
    auto release = platform::read_own_attributes(*folder / build_release_file_name);
    // Only a read that succeeds and finds nothing counts as no release.json; a failed read leaves
    // the folder alone.
    if (!release || release->kind != platform::PathKind::missing) continue;
    auto entries = list_names(*folder);
    if (!entries) continue;
    // Every entry is checked before the first is removed, so a single foreign one keeps the folder
    // as it was. An empty folder passes and goes too.
    bool only_leftovers = true;
    for (const std::string& entry : *entries) {
      auto entry_attributes = platform::read_own_attributes(*folder / entry);
      if (!is_safe_write_leftover(entry) || !entry_attributes ||
          entry_attributes->kind != platform::PathKind::file ||
          entry_attributes->reparse != platform::Reparse::none) {
        only_leftovers = false;
        break;
      }
    }
    if (!only_leftovers) continue;
    for (const std::string& entry : *entries) (void)platform::remove_entry(*folder / entry);
    (void)platform::remove_entry(*folder);
  }
}

void keep_files_of_unfinished_builds(const std::filesystem::path& store,
                                     const std::optional<Slots>& keep, const ReleaseTrust& trust,
                                     const std::filesystem::path& chunks_folder,
                                     const std::vector<std::string>& wanted) {
  if (wanted.empty()) return;
  auto names = list_names(store);
  if (!names) return;
  for (const std::string& name : *names) {
    if (kept(keep, name)) continue;
    auto folder = resolve_slot(store, name);
    if (!folder) continue;
    auto release = read_build_release(*folder, trust);
    if (!release) continue;
    for (const Item& item : release->artifacts.game.files) {
      if (!std::binary_search(wanted.begin(), wanted.end(), item.hash)) continue;
      auto path = join_item_path(*folder, item.path);
      if (!path) continue;
      // A file with a second name belongs to another build too: it stays where it is.
      auto identity = platform::identify_file(*path);
      // For an item of 100 bytes, a file of 100 is moved under the bare hash, one of 60 under the
      // hash with ".part", and one of 120 stays. The content is not hashed here, so a matching
      // size proves nothing about it.
      if (!identity || identity->size > item.size || identity->links != 1) continue;
      const std::filesystem::path target =
          chunks_folder / (identity->size == item.size ? item.hash.str() : item.hash + ".part");
      // A name the cache already has is not replaced; of two whole files with the same hash, the
      // first one moved stays.
      auto taken = platform::read_own_attributes(target);
      if (!taken || taken->kind != platform::PathKind::missing) continue;
      (void)platform::replace_file(*path, target, platform::Durability::cache);
    }
  }
}

void tidy_store(const std::filesystem::path& store, const std::optional<Slots>& keep,
                const ReleaseTrust& trust) {
  (void)collect_stale_builds(store, keep, trust);
  // Runs even when the collection before it ended in an error.
  remove_abandoned_builds(store, keep);
  remove_safe_write_leftovers(store);
  // What the store noted about builds that are gone or no longer kept.
  auto names = list_names(store);
  if (!names) return;
  for (const std::string& name : *names) {
    const std::string_view slot = slot_of_seen_record(name);
    if (slot.empty() || kept(keep, slot) || !is_plain_file(store / name)) continue;
    (void)platform::remove_entry(store / name);
  }
}

void remove_unfinished_writes(const std::filesystem::path& folder) {
  remove_safe_write_leftovers(folder);
}

}  // namespace vendrel
