// The launcher's own update, as the rest of the launcher sees it. A job stages a newer
// launcher (staging.h, decided by decision.h); the window, once nothing else runs, hands over
// to the staged launcher and closes; the staged launcher's "--apply-release" swaps its files
// into the launcher's folder (swap.h) but the entry, starts the new launcher from its incoming
// name with "--updated" and watches it until its window has drawn a frame; only then does the
// new file take the entry's name, and the old files go back when it does not draw one. Every
// normal start finishes or undoes a swap that a crash cut off, and cleans up after one that
// ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "release/verify.h"
#include "selfupdate/decision.h"
#include "selfupdate/staging.h"
#include "selfupdate/swap.h"
#include "shell/launcher_self.h"

namespace vendrel {

// Job thread. Checks the staged launcher again (a damaged or changed one is removed and the
// failure returned: this launcher keeps running), records who hands over, and starts the staged
// executable with "--apply-release". On success the caller closes its window at once: the
// apply step waits for the instance lock it holds.
[[nodiscard]] Status hand_off_launcher(const std::filesystem::path& data_folder,
                                       const LauncherSelf& self, const ReleaseTrust& trust);

struct ApplyOptions {
  // How long the launcher that handed over may take to let go of the instance lock.
  std::chrono::milliseconds lock_wait{60000};
  // How long its process may take to end after that.
  std::chrono::milliseconds exit_wait{20000};
  // How long the new launcher may take to draw its first frame.
  std::chrono::milliseconds start_wait{45000};
  // Tests end the process at a named step.
  SwapObserver observer;
};

// "--apply-release", run by the staged launcher (`self`). Waits for the instance lock and for
// the process of the launcher that handed over to end (one that does not end in time keeps its
// files, and is started again to hand over at a later start), checks
// the staged files against the stored envelope, swaps them into the folder of the launcher that
// handed over, the entry under its incoming name, starts the new launcher from there with
// "--updated", waits for its first frame and then gives it the entry's name. A new launcher
// that fails, ends or stays silent is stopped and the old files are put back; a check
// that fails leaves the old files as they were; either way the old launcher is started again
// with "--updated" and a notice saying what happened, and the version is remembered as rolled
// back. Fails only when no launcher could be started at all.
[[nodiscard]] Status apply_release(const std::filesystem::path& data_folder,
                                   const LauncherSelf& self, const ReleaseTrust& trust,
                                   const ApplyOptions& options = {});

// Every normal start, under the instance lock, before the window: the notice left for this
// start (read once), and, unless an apply step is still running, the end of an earlier swap of
// this launcher's own folder: a swap is kept only once the new launcher drew its first frame
// and took the entry's name, and is undone otherwise, and
// the files moved aside, the staging folder and the journal are removed once nothing holds them
// (what cannot go yet is tried again at a later start).
[[nodiscard]] Result<std::optional<LauncherNotice>> startup_step(
    const std::filesystem::path& data_folder, const LauncherSelf& self);

// Written by a launcher started with "--updated" once its window has drawn a frame: what the
// watching apply step waits for. Not on the window thread.
[[nodiscard]] Status report_started(const std::filesystem::path& data_folder,
                                    const LauncherSelf& self);

// Milliseconds since 1970 on the wall clock (the hand-off and the first frame are compared
// across processes).
std::int64_t wall_clock_ms();

}  // namespace vendrel
