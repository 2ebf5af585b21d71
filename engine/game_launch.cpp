// The Play and Play offline jobs: check the active build, start the game from it, wait for it,
// and roll back a build that fails right after an update.
#include "engine/game_launch.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/job.h"
#include "install/clean_run.h"
#include "install/collect.h"
#include "install/installed_build.h"
#include "install/item_path.h"
#include "install/rollback.h"
#include "install/seen_record.h"
#include "install/slots.h"
#include "install/verify_build.h"
#include "platform/folder_lock.h"

namespace vendrel {

bool ended_early(std::chrono::steady_clock::time_point start,
                 std::chrono::steady_clock::time_point end) {
  return std::chrono::duration_cast<std::chrono::seconds>(end - start) <= rollback_window;
}

std::string exit_message(const platform::ProcessExit& exit) {
  if (exit.way == platform::ProcessExit::Way::signal) {
    std::string text = "Vendrel exited with signal: " + std::to_string(exit.signal);
    if (!exit.signal_name.empty()) text += " (" + exit.signal_name + ")";
    return text;
  }
  if (exit.code & 0x80000000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(exit.code));
    return std::string("Vendrel exited with exit code: ") + hex;
  }
  return "Vendrel exited with exit code: " + std::to_string(exit.code);
}

namespace {

// The build's files failed their check: the message asks for the repair, and its kind lets the
// window offer it.
Error needs_repair(const Error& found) {
  Error error = Error("Run Verify & repair", ErrorKind::damaged).with_cause(found.message());
  for (const std::string& cause : found.causes()) error = std::move(error).with_cause(cause);
  return error;
}

// The game's own failure stays first; the rollback's tells why the player is still on the
// failed build.
Error with_failed_rollback(Error failure, const Error& rollback_error) {
  return std::move(failure).with_cause(
      rollback_error.context("The previous version could not be restored").text());
}

}  // namespace

Status run_game(const JobContext& job) {
  // Held until the game has ended, so no update or uninstall touches the running build.
  VENDREL_TRY_ASSIGN(lock, lock_folder(job.store_folder));
  VENDREL_TRY_ASSIGN(slots, load_slots(job.store_folder));
  tidy_store(job.store_folder, slots, job.services.trust);
  VENDREL_TRY_ASSIGN(build, load_build(slots, job.store_folder, job.services.trust));

  // A file that looks just as it did when its content last hashed right is not read again;
  // any difference reads it in full.
  VerifyLog log;
  log.seen = load_seen_record(job.store_folder, slots.active, build.game());
  const SeenFiles recorded = log.seen;
  Status verified =
      verify_build(build.folder, build.game(), *job.progress, log, Rehash::changed_files);
  if (log.seen != recorded)
    (void)save_seen_record(job.store_folder, slots.active, build.game(), log.seen);
  if (!verified) {
    if (verified.error().is(ErrorKind::stopped)) return fail(std::move(verified).error());
    return fail(needs_repair(verified.error()));
  }

  VENDREL_TRY_ASSIGN(program, join_item_path(build.folder, build.game().entry));
  std::vector<std::string> arguments;
  if (job.kind == JobKind::play_offline) arguments.push_back("-Room=solo");

  // A build that has run cleanly since it became active is not the update's fault when it
  // fails: it stays.
  const bool proven = had_clean_run(job.store_folder, build);
  // The build that failed is named to the window before the job ends; the restored one is the
  // active build the job's end reports.
  const auto rolled_back = [&](Error failure) {
    // Without a build before this one the rollback changed nothing.
    if (!slots.previous) return std::move(failure).with_kind(ErrorKind::game_failed);
    job.events->send(events::RolledBack{build.game().version});
    return std::move(failure).with_kind(ErrorKind::rolled_back);
  };
  auto process = platform::start_process(program, arguments, build.folder);
  if (!process) {
    if (proven) return fail(std::move(process).error().with_kind(ErrorKind::game_failed));
    if (auto rolled =
            rollback(job.store_folder, build, job.services.trust, job.services.client.get());
        !rolled)
      return fail(with_failed_rollback(std::move(process).error(), rolled.error())
                      .with_kind(ErrorKind::game_failed));
    return fail(rolled_back(std::move(process).error()));
  }
  const auto started = job.services.clock->now();
  job.send_activity(Activity::game_running);

  VENDREL_TRY_ASSIGN(exit, process->wait());
  const bool early = ended_early(started, job.services.clock->now());
  if (!proven && (exit.succeeded() || !early)) {
    // Not worth failing a finished game for: without the record a later early crash rolls
    // back, as it would have before.
    (void)record_clean_run(job.store_folder, build);
  }
  if (exit.succeeded()) return {};
  Error exited(exit_message(exit), ErrorKind::game_failed);
  if (early && !proven) {
    if (auto rolled =
            rollback(job.store_folder, build, job.services.trust, job.services.client.get());
        !rolled)
      return fail(with_failed_rollback(std::move(exited), rolled.error()));
    return fail(rolled_back(std::move(exited)));
  }
  return fail(std::move(exited));
}

}  // namespace vendrel
