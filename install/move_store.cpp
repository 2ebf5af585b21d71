#include "install/move_store.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "install/slots.h"
#include "json/strict_reader.h"
#include "json/writer.h"
#include "platform/disk_space.h"
#include "platform/file.h"
#include "platform/file_link.h"
#include "platform/folder_entries.h"
#include "platform/folder_lock.h"
#include "platform/folder_within.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "platform/read_capped.h"
#include "platform/reparse.h"
#include "platform/write_atomic.h"
#include "transfer/download_plan.h"

namespace vendrel {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_record_bytes = 65536;
constexpr std::size_t copy_block_bytes = 262144;
constexpr std::string_view copying_state = "copying";
constexpr std::string_view moved_state = "moved";
constexpr std::string_view lock_file_name = ".lock";

// The record: both library folders as UTF-8, how far the move got, and whether the move made
// the target folder (which then goes again with a move that is undone).
struct MoveRecord {
  std::string from;
  std::string to;
  std::string state;
  bool made_target = false;
};

constexpr json::FieldRule record_fields[] = {
    json::field<&MoveRecord::from>("from"),
    json::field<&MoveRecord::to>("to"),
    json::field<&MoveRecord::state>("state"),
    json::field<&MoveRecord::made_target>("made_target", json::Presence::optional),
};
constexpr json::RecordRule record_rule = json::record<MoveRecord>("the move record", record_fields);

Status write_record(const fs::path& path, const MoveRecord& record) {
  return write_atomic(path, json::write<record_rule>(record));
}

Result<std::optional<MoveRecord>> read_record(const fs::path& path) {
  auto text = read_capped(path, max_record_bytes);
  if (!text && text.error().is(ErrorKind::not_found)) return std::nullopt;
  if (!text) return fail(std::move(text).error());
  MoveRecord record;
  VENDREL_TRY(json::read(*text, record_rule, record));
  return record;
}

bool is_file(const fs::path& path) {
  auto attributes = platform::read_own_attributes(path);
  return attributes && attributes->kind == platform::PathKind::file &&
         attributes->reparse == platform::Reparse::none;
}

// A store holds a game when its record of builds is there: installed.json is the last thing a
// copy writes and moves with the folder in a rename.
bool holds_game(const fs::path& library) {
  return is_file(store_folder_of(library) / slots_file_name);
}

void remove_if_empty(const fs::path& folder) {
  if (auto entries = platform::list_folder(folder); entries && entries->empty())
    (void)platform::remove_entry(folder);
}

// One entry of the store to copy, by its path inside the store.
struct Entry {
  fs::path relative;
  platform::PathKind kind = platform::PathKind::missing;
  std::uint64_t size = 0;
  // Another entry's index that is the same file (a build sharing it with another): linked
  // in the copy, not copied again.
  std::optional<std::size_t> same_as;
};

struct Listing {
  std::vector<Entry> entries;  // folders before what they hold
  std::uint64_t bytes = 0;     // of the distinct files
};

Status list_store(const fs::path& store, const fs::path& relative, Listing& listing,
                  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t>& seen) {
  const fs::path folder = relative.empty() ? store : store / relative;
  VENDREL_TRY_ASSIGN(names, platform::list_folder(folder));
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) {
    // The lock belongs to the folder it is in; installed.json goes last, on its own.
    if (relative.empty() && (name == lock_file_name || name == slots_file_name)) continue;
    const fs::path path = folder / name;
    VENDREL_TRY_ASSIGN(attributes, platform::read_own_attributes(path));
    if (attributes.reparse != platform::Reparse::none)
      return fail("Linked path: " + path_text(path), ErrorKind::linked_path);
    Entry entry{relative / name, attributes.kind, attributes.size, std::nullopt};
    if (attributes.kind == platform::PathKind::folder) {
      listing.entries.push_back(std::move(entry));
      VENDREL_TRY(list_store(store, relative / name, listing, seen));
      continue;
    }
    if (attributes.kind != platform::PathKind::file)
      return fail("Expected a file: " + path_text(path));
    VENDREL_TRY_ASSIGN(identity, platform::identify_file(path));
    const auto key = std::make_pair(identity.volume, identity.file);
    if (auto found = seen.find(key); found != seen.end()) {
      entry.same_as = found->second;
    } else {
      seen.emplace(key, listing.entries.size());
      listing.bytes += attributes.size;
    }
    listing.entries.push_back(std::move(entry));
  }
  return {};
}

Status copy_file(const fs::path& from, const fs::path& to, JobProgress& progress) {
  VENDREL_TRY_ASSIGN(source, platform::File::open_regular(from, platform::OpenMode::read));
  VENDREL_TRY_ASSIGN(target, platform::File::open(to, platform::OpenMode::create_new));
  std::vector<std::byte> block(copy_block_bytes);
  for (;;) {
    VENDREL_TRY(progress.wait_while_paused());
    VENDREL_TRY_ASSIGN(read, source.read(block));
    if (read == 0) break;
    VENDREL_TRY(target.write_all(std::span<const std::byte>(block.data(), read)));
    progress.add_progress(read);
  }
  VENDREL_TRY(target.flush_to_disk());
  return target.close();
}

// Copies what the listing holds into `to_store`, then installed.json last, each file flushed
// and each folder's entries made durable before the record of builds appears.
Status copy_store(const fs::path& from_store, const fs::path& to_store, const Listing& listing,
                  JobProgress& progress) {
  std::vector<fs::path> folders = {to_store};
  for (const Entry& entry : listing.entries) {
    const fs::path target = to_store / entry.relative;
    if (entry.kind == platform::PathKind::folder) {
      VENDREL_TRY(platform::create_folder(target));
      folders.push_back(target);
      continue;
    }
    VENDREL_TRY(progress.wait_while_paused());
    if (entry.same_as) {
      const fs::path first = to_store / listing.entries[*entry.same_as].relative;
      VENDREL_TRY_ASSIGN(linked, platform::link_file(first, target));
      if (linked == platform::Linked::yes) continue;
    }
    const fs::path source = from_store / entry.relative;
    VENDREL_TRY_ASSIGN(cloned, platform::clone_file(source, target));
    if (cloned == platform::Cloned::yes) {
      VENDREL_TRY_ASSIGN(clone, platform::File::open(target, platform::OpenMode::write_append));
      VENDREL_TRY(clone.flush_to_disk());
      VENDREL_TRY(clone.close());
      if (!entry.same_as) progress.add_progress(entry.size);
      continue;
    }
    VENDREL_TRY(copy_file(source, target, progress));
  }
  for (const fs::path& folder : folders) VENDREL_TRY(platform::sync_folder(folder));
  VENDREL_TRY_ASSIGN(slots, read_capped(from_store / slots_file_name, max_slots_bytes));
  return write_atomic(to_store / slots_file_name, slots);
}

// The new place as it was before the move began: its store gone, and the folder too when the
// move made it.
void undo_target(const fs::path& to_library, bool made_target) {
  (void)platform::remove_tree(store_folder_of(to_library));
  if (made_target) remove_if_empty(to_library);
}

// The old place once the new one is whole: its store goes, with the files the game wrote
// there (they are in the new store too), and the library folder when nothing else is in it.
void remove_old(const fs::path& from_library) {
  (void)platform::remove_tree(store_folder_of(from_library));
  remove_if_empty(from_library);
}

Status refuse_target(const fs::path& from_library, const fs::path& to_library) {
  if (!to_library.is_absolute()) return fail("Expected an absolute install path");
  VENDREL_TRY_ASSIGN(within, platform::folder_within(to_library, from_library));
  if (within == platform::Within::inside)
    return fail("The new folder is inside the game folder: " + path_text(to_library),
                ErrorKind::inside_folder);
  if (auto refused = refuse_reparse(to_library); !refused)
    return fail(std::move(refused).error().with_kind(ErrorKind::linked_path));
  VENDREL_TRY_ASSIGN(attributes, platform::read_own_attributes(to_library));
  if (attributes.kind == platform::PathKind::missing) return {};
  if (attributes.kind != platform::PathKind::folder)
    return fail("Expected a folder: " + path_text(to_library), ErrorKind::not_empty);
  VENDREL_TRY_ASSIGN(entries, platform::list_folder(to_library));
  if (!entries.empty())
    return fail("The folder is not empty: " + path_text(to_library), ErrorKind::not_empty);
  return {};
}

}  // namespace

Status move_store(const fs::path& record_path, const fs::path& from_library,
                  const fs::path& to_library, JobProgress& progress) {
  VENDREL_TRY(refuse_target(from_library, to_library));
  const std::optional<std::string> from_text = path_utf8(from_library);
  const std::optional<std::string> to_text = path_utf8(to_library);
  if (!from_text || !to_text) return fail("path contains invalid UTF-8 characters");
  const fs::path from_store = store_folder_of(from_library);
  const fs::path to_store = store_folder_of(to_library);
  if (!holds_game(from_library)) return fail("Nothing is installed to move", ErrorKind::not_found);

  VENDREL_TRY_ASSIGN(from_lock, lock_folder(from_store));
  Listing listing;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seen;
  VENDREL_TRY(list_store(from_store, {}, listing, seen));
  progress.reset_progress(TransferPhase::moving, listing.bytes);

  VENDREL_TRY_ASSIGN(target_attributes, platform::read_own_attributes(to_library));
  MoveRecord record{*from_text, *to_text, std::string(copying_state),
                    target_attributes.kind == platform::PathKind::missing};
  VENDREL_TRY(write_record(record_path, record));
  // From here on a failure puts the new place back as it was and lets the record go.
  auto undo = [&](Error error) {
    undo_target(to_library, record.made_target);
    (void)platform::remove_entry(record_path);
    return fail(std::move(error));
  };
  if (auto made = platform::create_folders(to_library); !made) return undo(made.error());

  // One volume: the folder moves in one step, the lock with it. Elsewhere (another volume, or a
  // system that will not rename a folder holding an open file) the files are copied.
  if (platform::replace_file(from_store, to_store)) {
    progress.add_progress(listing.bytes);
  } else {
    const std::uint64_t required = listing.bytes + space_headroom_bytes;
    auto free = platform::free_space(to_library);
    if (!free) return undo(free.error());
    if (auto room = check_free_space(*free, required); !room)
      return undo(
          std::move(room).error().context("No room for the game in " + path_text(to_library)));
    auto to_lock = lock_folder(to_store);
    if (!to_lock) return undo(to_lock.error());
    if (auto copied = copy_store(from_store, to_store, listing, progress); !copied) {
      to_lock->release();
      return undo(copied.error());
    }
    to_lock->release();
  }

  record.state = std::string(moved_state);
  if (auto turned = write_record(record_path, record); !turned) {
    // Not recorded as moved: the old place is still the game's. A rename is put back.
    if (!holds_game(from_library)) (void)platform::replace_file(to_store, from_store);
    return undo(turned.error());
  }
  from_lock.release();
  remove_old(from_library);
  return {};
}

Result<fs::path> settle_store_move(const fs::path& record_path, const fs::path& library) {
  VENDREL_TRY_ASSIGN(read, read_record(record_path));
  if (!read) return library;
  const MoveRecord& record = *read;
  const std::optional<fs::path> from = path_from_utf8(record.from);
  const std::optional<fs::path> to = path_from_utf8(record.to);
  const auto done = [&](fs::path kept) -> Result<fs::path> {
    VENDREL_TRY(platform::remove_entry(record_path));
    return kept;
  };
  // A record of another folder than the settings name says nothing of the game there.
  if (!from || !to || (library != *from && library != *to)) return done(library);
  const bool moved = record.state == moved_state;
  if (library == *to) {
    if (moved) remove_old(*from);
    return done(library);
  }
  // The settings still name the old place.
  if (moved || (!holds_game(*from) && holds_game(*to))) {
    // The new place is whole (a rename leaves no old store to hold the game): the old goes and
    // the settings are to follow; the record stays until they do.
    remove_old(*from);
    return *to;
  }
  undo_target(*to, record.made_target);
  return done(library);
}

}  // namespace vendrel
