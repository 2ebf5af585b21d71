// Swapping the launcher's files in its own folder, so that a crash at any instant leaves a
// launcher that starts and a journal that says how to finish or undo.
//
// Every move is a rename inside the folder that holds the file: the new files are first copied
// next to their targets (the staging folder may be on another volume), flushed to disk, and
// only then renamed into place. An old file is kept under its aside name by a hard link (a copy
// where the volume has no hard links) before the new one replaces it in one rename, so no name
// ever stands empty. Windows will not replace the file of a program that still runs: the apply
// step waits for the launcher that handed over to end, and a file something else still runs
// from makes the swap fail and be undone.
//
// Single-threaded; the caller holds the data folder's apply lock. The journal is written
// through write_atomic before anything it names changes, and again at each change of state.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "release/records.h"
#include "selfupdate/records.h"

namespace vendrel {

// Whether a journal read back from the data folder is one a swap of the launcher folder
// `launcher_folder` wrote: the folder is that one, every file path stays inside it, and every
// unique name is a single name of the form the swap gives it. A journal is outside input (a
// restored data folder, or any program that can write there): one that fails is never acted on.
[[nodiscard]] Status check_journal(const SwapJournal& journal,
                                   const std::filesystem::path& launcher_folder);

// Whether two paths name the same launcher folder: equal as written, or one folder reached by
// both.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `name` is the incoming copy's name a swap gives a new file: the new launcher runs
// from it while it proves itself, before it takes the entry's name.
bool is_incoming_name(std::string_view name);

// Called at each step of a swap, by name ("copied", "moved NAME", "swapped", "restored
// NAME"); tests end the process there to see what a crash leaves.
using SwapObserver = std::function<void(std::string_view step)>;

// The journal for swapping `package` (its files staged in `staged_files`) into the folder of
// `previous_executable`, whose own file and the launcher's other known file (NOTICE.txt)
// leave when the package does not bring them. Chooses the unique names; touches nothing.
[[nodiscard]] Result<SwapJournal> plan_swap(const Package& package,
                                            const std::filesystem::path& previous_executable,
                                            std::string previous_version);

// Writes the journal (swapping), copies every new file next to its target, then puts each in
// place but the entry, whose new file stays under its incoming name (trial_entry): the entry's
// name keeps the old launcher until the new one has drawn a frame here. The journal still says
// swapping: a crash from here on leaves the old launcher under the entry's name, and the next
// start undoes the rest. On a failure everything done is undone (undo_swap) before the error
// returns.
[[nodiscard]] Status run_swap(SwapJournal& journal, const std::filesystem::path& journal_path,
                              const std::filesystem::path& staged_files,
                              const SwapObserver& observer = {});

// Where the new launcher waits after run_swap, and runs from while it proves itself.
[[nodiscard]] Result<std::filesystem::path> trial_entry(const SwapJournal& journal);

// Once the new launcher started from trial_entry drew its first frame: its file takes the
// entry's name (the old one kept under its aside name first) and the journal says swapped. A
// failure leaves the undo to the caller, which first ends the new launcher (Windows keeps the
// file of a program that runs).
[[nodiscard]] Status finish_swap(SwapJournal& journal, const std::filesystem::path& journal_path,
                                 const SwapObserver& observer = {});

// Puts every old file back, in reverse order, whatever part of the swap had happened; safe to
// run again after a crash in the middle of it. Ends with the journal restored.
[[nodiscard]] Status undo_swap(SwapJournal& journal, const std::filesystem::path& journal_path,
                               const SwapObserver& observer = {});

// Whether every file of a swap the journal still calls swapping is in place: the entry, which
// goes last, has taken its name. A swap cut off there is as good as swapped.
bool swap_complete(const SwapJournal& journal);

// The journal says committed.
[[nodiscard]] Status commit_swap(SwapJournal& journal, const std::filesystem::path& journal_path);

// Removes the files a finished swap (committed or restored) left under its unique names. False
// when one could not be removed yet (Windows keeps a program's file while it still runs).
bool remove_swap_leftovers(const SwapJournal& journal);

}  // namespace vendrel
