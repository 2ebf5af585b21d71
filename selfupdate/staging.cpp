#include "selfupdate/staging.h"

#include "install/assemble.h"
#include "install/fingerprint.h"
#include "install/verify_build.h"
#include "platform/ensure_folder.h"
#include "platform/folder_entries.h"
#include "platform/owner_only.h"
#include "platform/path_attributes.h"
#include "platform/program_output.h"
#include "platform/read_capped.h"
#include "platform/write_atomic.h"
#include "selfupdate/decision.h"
#include "selfupdate/layout.h"
#include "transfer/ensure_chunks.h"

namespace vendrel {

namespace {

namespace fs = std::filesystem;

Status private_folder(const fs::path& folder) {
  VENDREL_TRY(ensure_folder(folder));
  return platform::restrict_to_owner(folder);
}

// Everything under `folder`, files and folders alike; a link is restricted itself, never
// followed.
Status restrict_tree(const fs::path& folder) {
  VENDREL_TRY(platform::restrict_to_owner(folder));
  VENDREL_TRY_ASSIGN(names, platform::list_folder(folder));
  for (const fs::path& name : names) {
    const fs::path entry = folder / name;
    VENDREL_TRY_ASSIGN(attributes, platform::read_own_attributes(entry));
    if (attributes.kind == platform::PathKind::folder &&
        attributes.reparse == platform::Reparse::none) {
      VENDREL_TRY(restrict_tree(entry));
    } else {
      VENDREL_TRY(platform::restrict_to_owner(entry));
    }
  }
  return {};
}

// How long the staged program may take to print its version: a cold start of a large program on
// a loaded machine, or under a compatibility layer, takes seconds.
constexpr auto version_wait = std::chrono::seconds(30);
constexpr std::size_t longest_version_answer = 256;

// The staged program (already checked against the signed release: nothing unchecked runs) asked
// for the version built into it. A package that says it is another version than the program it
// holds would be offered again after every swap, or hide the program's real age; it is refused
// here, before anything is handed over, and remembered like a rolled-back version, so that no
// automatic check downloads it again.
Status check_built_in_version(const fs::path& data_folder, const fs::path& files,
                              const Package& launcher) {
  platform::OutputLimits limits;
  limits.bytes = longest_version_answer;
  limits.time_limit = version_wait;
  limits.working_folder = files;
  const std::vector<std::string> arguments{"--version"};
  auto ran = platform::run_for_output(files / fs::path(launcher.entry), arguments, {}, limits);
  if (!ran)
    return fail(std::move(ran).error().context("The staged launcher did not say its version"));
  std::string_view answer = ran->out;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
    answer.remove_suffix(1);
  if (ran->exit_code != 0 || answer.empty())
    return fail("The staged launcher did not say its version: exit code " +
                std::to_string(ran->exit_code));
  // This launcher names itself before its version; the version alone says the same.
  constexpr std::string_view prefix = "Vendrel Launcher ";
  if (answer.starts_with(prefix)) answer.remove_prefix(prefix.size());
  if (answer == launcher.version) return {};
  (void)record_rolled_back(data_folder, launcher.version);
  return fail("The launcher package is version " + launcher.version +
              ", but the program in it is version " + std::string(answer.substr(0, 64)));
}

}  // namespace

Result<VerifiedRelease> check_staged(const fs::path& data_folder, const ReleaseTrust& trust,
                                     JobProgress& progress) {
  const SelfUpdatePaths paths{data_folder};
  auto raw = read_capped(paths.staged_release(), max_envelope_bytes);
  if (!raw) {
    if (raw.error().is(ErrorKind::not_found)) return fail("No launcher update is staged");
    return fail(std::move(raw).error().context("The staged launcher update cannot be read"));
  }
  auto release = verify_release(std::move(*raw), trust);
  if (!release)
    return fail(std::move(release).error().context("The staged launcher update is not valid"));
  if (Status files = verify_build(paths.staged_files(), release->artifacts.launcher, progress);
      !files)
    return fail(std::move(files).error().context("The staged launcher update is damaged"));
  return release;
}

Status stage_launcher(const fs::path& data_folder, const VerifiedRelease& release,
                      const ServiceClient& client, JobProgress& progress,
                      const ReleaseTrust& trust) {
  const SelfUpdatePaths paths{data_folder};
  const Package& launcher = release.artifacts.launcher;
  VENDREL_TRY(private_folder(paths.staging()));

  if (auto staged = check_staged(data_folder, trust, progress)) {
    if (package_fingerprint(staged->artifacts.launcher) == package_fingerprint(launcher)) return {};
  }

  // Whatever stands there now is another package, or damaged: nothing of it may look staged.
  (void)platform::remove_entry(paths.staged_release());
  (void)platform::remove_entry(paths.hand_off());
  (void)platform::remove_tree(paths.staged_files());

  VENDREL_TRY(private_folder(paths.staged_chunks()));
  VENDREL_TRY(ensure_chunks(client, paths.staged_chunks(), launcher, progress));

  auto staged = [&]() -> Status {
    VENDREL_TRY(private_folder(paths.staged_files()));
    VENDREL_TRY_ASSIGN(
        assembled, assemble_build(paths.staged_files(), launcher, paths.staged_chunks(), progress));
    VENDREL_TRY(assembled.make_durable());
    VENDREL_TRY(verify_build(paths.staged_files(), launcher, progress));
    VENDREL_TRY(restrict_tree(paths.staged_files()));
    VENDREL_TRY(check_built_in_version(data_folder, paths.staged_files(), launcher));
    VENDREL_TRY(write_atomic(paths.staged_release(), release.raw));
    return platform::restrict_to_owner(paths.staged_release());
  }();
  if (!staged) {
    (void)platform::remove_entry(paths.staged_release());
    (void)platform::remove_tree(paths.staged_files());
    return fail(std::move(staged).error().context("Could not stage the launcher update"));
  }
  // The files are what the apply step needs; the chunks have served.
  (void)platform::remove_tree(paths.staged_chunks());
  return {};
}

bool remove_staging(const fs::path& data_folder) {
  const SelfUpdatePaths paths{data_folder};
  if (!platform::remove_tree(paths.staging())) return false;
  auto left = platform::read_own_attributes(paths.staging());
  return left && left->kind == platform::PathKind::missing;
}

}  // namespace vendrel
