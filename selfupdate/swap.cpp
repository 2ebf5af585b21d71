#include "selfupdate/swap.h"

#include <cstddef>
#include <span>
#include <system_error>
#include <vector>

#include "install/item_path.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "platform/write_atomic.h"

namespace vendrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view notice_file = "NOTICE.txt";
constexpr std::size_t copy_block = 1 << 20;

std::string unique_name(std::string_view kind) {
  return ".vendrel-" + std::string(kind) + "-" + platform::random_alphanumeric(12);
}

bool present(const fs::path& path) {
  std::error_code code;
  return fs::symlink_status(path, code).type() != fs::file_type::not_found && !code;
}

void notify(const SwapObserver& observer, std::string_view step) {
  if (observer) observer(step);
}

Status save(const SwapJournal& journal, const fs::path& journal_path) {
  VENDREL_TRY(write_atomic(journal_path, format_journal(journal)));
  return {};
}

struct FilePaths {
  fs::path target, incoming, aside, discard;
};

Result<FilePaths> paths_of(const SwapJournal& journal, const SwapFile& file) {
  VENDREL_TRY_ASSIGN(target, join_item_path(journal.folder, file.path));
  const fs::path folder = target.parent_path();
  return FilePaths{target, folder / file.incoming, folder / file.aside, folder / file.discard};
}

Status copy_file(const fs::path& from, const fs::path& to, bool executable) {
  VENDREL_TRY_ASSIGN(in, platform::File::open(from, platform::OpenMode::read));
  VENDREL_TRY_ASSIGN(out, platform::File::open(to, platform::OpenMode::create_new));
  std::vector<std::byte> block(copy_block);
  for (;;) {
    VENDREL_TRY_ASSIGN(got, in.read(block));
    if (got == 0) break;
    VENDREL_TRY(out.write_all(std::span<const std::byte>(block.data(), got)));
  }
  VENDREL_TRY(out.flush_to_disk());
  VENDREL_TRY(out.close());
  if (executable) VENDREL_TRY(platform::set_executable(to));
  return {};
}

// Each rename is left to the cache: the journal on disk says which way to go from any mix of
// done and undone renames, and the folder is synced once before the journal moves on.
constexpr auto unsynced = platform::Durability::cache;

// Gives `from` the name `to` in one rename. A name held by a program that still runs cannot be
// replaced on Windows, but it can be renamed: it goes to `discard` first.
Status rename_over(const fs::path& from, const fs::path& to, const fs::path& discard) {
  Status replaced = platform::replace_file(from, to, unsynced);
  if (replaced || !present(to) || present(discard)) return replaced;
  VENDREL_TRY(platform::replace_file(to, discard, unsynced));
  return platform::replace_file(from, to, unsynced);
}

Status put_in_place(const SwapJournal& journal, const SwapFile& file) {
  VENDREL_TRY_ASSIGN(p, paths_of(journal, file));
  if (file.had_old && !present(p.aside)) {
    std::error_code code;
    fs::create_hard_link(p.target, p.aside, code);
    // Without a hard link the old file keeps its content under the aside name all the same.
    if (code) VENDREL_TRY(platform::replace_file(p.target, p.aside, unsynced));
  }
  if (file.has_new) {
    VENDREL_TRY(rename_over(p.incoming, p.target, p.discard));
  } else if (present(p.target)) {
    // A file the new package no longer has: its content stays under the aside name.
    VENDREL_TRY(platform::replace_file(p.target, p.discard, unsynced));
  }
  return {};
}

Status take_back(const SwapJournal& journal, const SwapFile& file) {
  VENDREL_TRY_ASSIGN(p, paths_of(journal, file));
  if (file.had_old) {
    if (present(p.aside)) {
      VENDREL_TRY(rename_over(p.aside, p.target, p.discard));
      // Two names of one file: the rename leaves both.
      std::error_code ignored;
      if (present(p.aside)) fs::remove(p.aside, ignored);
    }
    // No aside name: this file's move never began, and the old one is still in place.
  } else if (present(p.target) && !present(p.incoming)) {
    // The new file took a name nothing held before; the incoming copy is gone because it is
    // that file.
    VENDREL_TRY(platform::replace_file(p.target, p.discard, unsynced));
  }
  std::error_code ignored;
  fs::remove(p.incoming, ignored);
  return {};
}

}  // namespace

Result<SwapJournal> plan_swap(const Package& package, const fs::path& previous_executable,
                              std::string previous_version) {
  SwapJournal journal;
  journal.folder = previous_executable.parent_path();
  journal.version = package.version;
  journal.previous_version = std::move(previous_version);
  journal.previous_executable = previous_executable;
  VENDREL_TRY_ASSIGN(entry, join_item_path(journal.folder, package.entry));
  journal.entry = entry;

  auto add = [&](std::string path, bool has_new, bool executable) -> Status {
    for (SwapFile& file : journal.files) {
      if (file.path == path) {
        file.has_new = file.has_new || has_new;
        file.executable = file.executable || executable;
        return {};
      }
    }
    VENDREL_TRY_ASSIGN(target, join_item_path(journal.folder, path));
    SwapFile file;
    file.path = std::move(path);
    file.had_old = present(target);
    file.has_new = has_new;
    file.executable = executable;
    file.incoming = unique_name("new");
    file.aside = unique_name("old");
    file.discard = unique_name("out");
    journal.files.push_back(std::move(file));
    return {};
  };
  for (const Item& item : package.files) {
    if (item.path != package.entry) VENDREL_TRY(add(item.path, true, item.executable));
  }
  // The old launcher's own file and its notice go when the new package does not bring them.
  const std::u8string own = previous_executable.filename().u8string();
  const std::string own_name(own.begin(), own.end());
  if (present(journal.folder / notice_file))
    VENDREL_TRY(add(std::string(notice_file), false, false));
  if (own_name != package.entry) VENDREL_TRY(add(own_name, false, true));
  // The entry last: until its rename the folder starts the old launcher.
  VENDREL_TRY(add(package.entry, true, true));
  return journal;
}

Status run_swap(SwapJournal& journal, const fs::path& journal_path, const fs::path& staged_files,
                const SwapObserver& observer) {
  journal.state = SwapState::swapping;
  VENDREL_TRY(save(journal, journal_path));
  auto forward = [&]() -> Status {
    for (const SwapFile& file : journal.files) {
      if (!file.has_new) continue;
      VENDREL_TRY_ASSIGN(p, paths_of(journal, file));
      VENDREL_TRY_ASSIGN(staged, join_item_path(staged_files, file.path));
      if (Status copied = copy_file(staged, p.incoming, file.executable); !copied)
        return fail(std::move(copied).error().context("Could not copy " + path_text(staged) +
                                                      " into " + path_text(journal.folder)));
    }
    VENDREL_TRY(platform::sync_folder(journal.folder));
    notify(observer, "copied");
    for (const SwapFile& file : journal.files) {
      VENDREL_TRY(put_in_place(journal, file));
      notify(observer, "moved " + file.path);
    }
    VENDREL_TRY(platform::sync_folder(journal.folder));
    journal.state = SwapState::swapped;
    VENDREL_TRY(save(journal, journal_path));
    notify(observer, "swapped");
    return {};
  };
  Status done = forward();
  if (done) return done;
  Error error = std::move(done).error();
  if (Status undone = undo_swap(journal, journal_path); !undone)
    error = std::move(error).with_cause(undone.error().text());
  return fail(std::move(error).context("Could not replace the launcher"));
}

Status undo_swap(SwapJournal& journal, const fs::path& journal_path, const SwapObserver& observer) {
  if (journal.state != SwapState::swapping) {
    journal.state = SwapState::swapping;
    VENDREL_TRY(save(journal, journal_path));
  }
  for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
    VENDREL_TRY(take_back(journal, *file));
    notify(observer, "restored " + file->path);
  }
  VENDREL_TRY(platform::sync_folder(journal.folder));
  journal.state = SwapState::restored;
  return save(journal, journal_path);
}

Status commit_swap(SwapJournal& journal, const fs::path& journal_path) {
  journal.state = SwapState::committed;
  return save(journal, journal_path);
}

bool remove_swap_leftovers(const SwapJournal& journal) {
  bool all_gone = true;
  for (const SwapFile& file : journal.files) {
    auto p = paths_of(journal, file);
    if (!p) continue;
    for (const fs::path& leftover : {p->incoming, p->aside, p->discard}) {
      std::error_code code;
      fs::remove(leftover, code);
      if (code || present(leftover)) all_gone = false;
    }
  }
  return all_gone;
}

}  // namespace vendrel
