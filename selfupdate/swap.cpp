#include "selfupdate/swap.h"

#include <cstddef>
#include <span>
#include <vector>

#include "install/item_path.h"
#include "platform/file.h"
#include "platform/file_link.h"
#include "platform/folder_entries.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "platform/write_atomic.h"
#include "release/package_path.h"

namespace vendrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view notice_file = "NOTICE.txt";
constexpr std::size_t copy_block = 1 << 20;
constexpr std::string_view unique_prefix = ".vendrel-";
constexpr std::size_t unique_letters = 12;

std::string unique_name(std::string_view kind) {
  return std::string(unique_prefix) + std::string(kind) + "-" +
         platform::random_alphanumeric(unique_letters);
}

bool alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Exactly what unique_name(kind) makes: one component, no separator, no "..".
bool has_unique_form(std::string_view name, std::string_view kind) {
  const std::string head = std::string(unique_prefix) + std::string(kind) + "-";
  if (name.size() != head.size() + unique_letters || !name.starts_with(head)) return false;
  for (char c : name.substr(head.size()))
    if (!alphanumeric(c)) return false;
  return true;
}

bool present(const fs::path& path) {
  auto attributes = platform::read_own_attributes(path);
  return attributes && attributes->kind != platform::PathKind::missing;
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

// The names are checked again here, whoever read the journal: no move ever leaves the folder.
Result<FilePaths> paths_of(const SwapJournal& journal, const SwapFile& file) {
  if (!has_unique_form(file.incoming, "new") || !has_unique_form(file.aside, "old") ||
      !has_unique_form(file.discard, "out"))
    return fail("The launcher update's journal names a file the update never makes: " + file.path);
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

// Gives the old file its aside name as a second name, before the new file takes its own: a hard
// link, or where the volume has none a copy, flushed under the discard name and then renamed, so
// the aside name never holds half a file.
Status keep_aside(const FilePaths& p, bool executable) {
  VENDREL_TRY_ASSIGN(linked, platform::link_file(p.target, p.aside));
  if (linked == platform::Linked::yes) return {};
  (void)platform::remove_entry(p.discard);
  VENDREL_TRY(copy_file(p.target, p.discard, executable));
  return platform::replace_file(p.discard, p.aside, unsynced);
}

// Every name keeps a file at every instant: the new file replaces the old in one rename (on
// Windows one MoveFileEx, which NTFS does atomically). Windows refuses that while a program
// still runs from the old file; the swap then fails and is undone rather than moving the old
// file out of the way first, which would leave the name empty for an instant.
Status put_in_place(const SwapJournal& journal, const SwapFile& file) {
  VENDREL_TRY_ASSIGN(p, paths_of(journal, file));
  if (file.had_old && present(p.target) && !present(p.aside))
    VENDREL_TRY(keep_aside(p, file.executable));
  if (file.has_new) {
    VENDREL_TRY(platform::replace_file(p.incoming, p.target, unsynced));
  } else if (present(p.target)) {
    // A file the new package no longer has: its content stays under the aside name.
    VENDREL_TRY(platform::replace_file(p.target, p.discard, unsynced));
  }
  return {};
}

// Whether this file's own step of the swap happened: the new file took the name (its incoming
// copy is that file now), or the old file left it.
bool moved(const FilePaths& p, const SwapFile& file) {
  return file.has_new ? !present(p.incoming) && present(p.target) : !present(p.target);
}

Status take_back(const SwapJournal& journal, const SwapFile& file) {
  VENDREL_TRY_ASSIGN(p, paths_of(journal, file));
  if (file.had_old) {
    if (!present(p.aside)) {
      // No aside name: this file's step never began, or it is back already.
    } else if (!moved(p, file)) {
      // The old file never left its name; only its second name goes (on Windows not while a
      // program runs from it). The incoming copy stays until it has: an aside name without
      // an incoming copy says the new file took the name.
      (void)platform::remove_entry(p.aside);
      if (present(p.aside)) return {};
    } else {
      VENDREL_TRY(platform::replace_file(p.aside, p.target, unsynced));
      // Two names of one file: the rename leaves both.
      if (present(p.aside)) (void)platform::remove_entry(p.aside);
    }
  } else if (present(p.target) && !present(p.incoming)) {
    // The new file took a name nothing held before; the incoming copy is gone because it is
    // that file.
    VENDREL_TRY(platform::replace_file(p.target, p.discard, unsynced));
  }
  (void)platform::remove_entry(p.incoming);
  return {};
}

}  // namespace

bool is_incoming_name(std::string_view name) { return has_unique_form(name, "new"); }

bool same_folder(const fs::path& a, const fs::path& b) {
  if (a.empty() || b.empty()) return false;
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code code;
  return fs::equivalent(a, b, code) && !code;
}

Status check_journal(const SwapJournal& journal, const fs::path& launcher_folder) {
  auto refuse = [&](std::string why) -> Status {
    return fail(
        Error("The launcher update's journal is not this launcher's").with_cause(std::move(why)));
  };
  if (launcher_folder.empty()) return refuse("this launcher's own folder is not known");
  const fs::path& folder = journal.folder;
  if (!folder.is_absolute() || folder != folder.lexically_normal() ||
      !same_folder(folder, launcher_folder))
    return refuse("it names the folder " + path_text(folder) + ", not " +
                  path_text(launcher_folder));
  if (journal.files.empty()) return refuse("it names no file");
  for (const SwapFile& file : journal.files) {
    if (!is_safe_package_path(file.path)) return refuse("it names the path " + file.path);
    if (auto p = paths_of(journal, file); !p) return refuse(p.error().text());
  }
  // The entry is the last file, and the launcher that was replaced stood in the same folder.
  auto entry = join_item_path(folder, journal.files.back().path);
  if (!entry || journal.entry != *entry) return refuse("its entry is not its last file");
  if (journal.previous_executable.parent_path() != folder ||
      !journal.previous_executable.has_filename())
    return refuse("its previous launcher is not in its folder");
  return {};
}

Result<SwapJournal> plan_swap(const Package& package, const fs::path& previous_executable,
                              std::string previous_version) {
  SwapJournal journal;
  journal.folder = previous_executable.parent_path();
  journal.version = package.version;
  journal.previous_version = std::move(previous_version);
  journal.previous_executable = previous_executable;
  VENDREL_TRY_ASSIGN(entry, join_item_path(journal.folder, package.entry));
  journal.entry = entry;

  // Whether the package brings the file, and whether it is (or was) a program.
  enum class Brought : unsigned char { by_package, not_by_package };
  enum class Program : unsigned char { executable, plain };
  auto add = [&](std::string path, Brought brought, Program program) -> Status {
    const bool has_new = brought == Brought::by_package;
    const bool executable = program == Program::executable;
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
    if (item.path != package.entry)
      VENDREL_TRY(add(item.path, Brought::by_package,
                      item.executable ? Program::executable : Program::plain));
  }
  // The old launcher's own file and its notice go when the new package does not bring them.
  const std::u8string own = previous_executable.filename().u8string();
  const std::string own_name(own.begin(), own.end());
  if (present(journal.folder / notice_file))
    VENDREL_TRY(add(std::string(notice_file), Brought::not_by_package, Program::plain));
  if (own_name != package.entry)
    VENDREL_TRY(add(own_name, Brought::not_by_package, Program::executable));
  // The entry last: until its rename the folder starts the old launcher.
  VENDREL_TRY(add(package.entry, Brought::by_package, Program::executable));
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
    // Every file but the entry, which goes last: its name keeps the old launcher until the new
    // one has shown from its incoming name that it starts here.
    for (std::size_t i = 0; i + 1 < journal.files.size(); ++i) {
      VENDREL_TRY(put_in_place(journal, journal.files[i]));
      notify(observer, "moved " + journal.files[i].path);
    }
    VENDREL_TRY(platform::sync_folder(journal.folder));
    return {};
  };
  Status done = forward();
  if (done) return done;
  Error error = std::move(done).error();
  if (Status undone = undo_swap(journal, journal_path, observer); !undone)
    error = std::move(error).with_cause(undone.error().text());
  return fail(std::move(error).context("Could not replace the launcher"));
}

Result<fs::path> trial_entry(const SwapJournal& journal) {
  if (journal.files.empty()) return fail("The launcher update names no file");
  VENDREL_TRY_ASSIGN(p, paths_of(journal, journal.files.back()));
  return p.incoming;
}

Status finish_swap(SwapJournal& journal, const fs::path& journal_path,
                   const SwapObserver& observer) {
  if (journal.files.empty()) return fail("The launcher update names no file");
  const SwapFile& entry = journal.files.back();
  if (Status placed = put_in_place(journal, entry); !placed)
    return fail(std::move(placed).error().context("Could not replace the launcher"));
  notify(observer, "moved " + entry.path);
  VENDREL_TRY(platform::sync_folder(journal.folder));
  journal.state = SwapState::swapped;
  VENDREL_TRY(save(journal, journal_path));
  notify(observer, "swapped");
  return {};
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

bool swap_complete(const SwapJournal& journal) {
  if (journal.files.empty()) return false;
  const SwapFile& entry = journal.files.back();
  auto p = paths_of(journal, entry);
  // The entry goes last, after the old file got its aside name: in place with that name taken,
  // every other file was in place before it.
  return p && moved(*p, entry) && (!entry.had_old || present(p->aside));
}

bool remove_swap_leftovers(const SwapJournal& journal) {
  bool all_gone = true;
  for (const SwapFile& file : journal.files) {
    auto p = paths_of(journal, file);
    if (!p) continue;
    for (const fs::path& leftover : {p->incoming, p->aside, p->discard}) {
      if (!platform::remove_entry(leftover) || present(leftover)) all_gone = false;
    }
  }
  return all_gone;
}

}  // namespace vendrel
