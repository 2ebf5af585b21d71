#include "install/install_release.h"

#include <optional>
#include <system_error>

#include "install/assemble.h"
#include "install/collect.h"
#include "install/verify_build.h"
#include "platform/file.h"
#include "platform/folder_lock.h"
#include "platform/random.h"
#include "platform/write_atomic.h"
#include "transfer/ensure_chunks.h"

namespace vendrel {

namespace {

constexpr int max_build_name_tries = 65536;

Result<std::filesystem::path> create_build_folder(const std::filesystem::path& store) {
  for (int attempt = 0; attempt < max_build_name_tries; ++attempt) {
    std::string name =
        std::string(build_name_prefix) + platform::random_alphanumeric(build_name_random_length);
    std::filesystem::path folder = store / name;
    std::error_code code;
    if (std::filesystem::create_directory(folder, code)) return folder;
    // A name taken by a folder reports no error; one taken by anything else reports "exists".
    if (code && code != std::errc::file_exists) {
      Error error("Could not create the build folder",
                  code == std::errc::no_space_on_device ? ErrorKind::disk_full : ErrorKind::other);
      return fail(std::move(error).with_cause(code.message()));
    }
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
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::filesystem::path& folder() const { return folder_; }
  void keep() { folder_.clear(); }

 private:
  std::filesystem::path folder_;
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

}  // namespace

Result<InstalledBuild> install_release(const std::filesystem::path& store,
                                       const VerifiedRelease& release, const ServiceClient& client,
                                       JobProgress& progress, const ReleaseTrust& trust,
                                       OldActive what_of_old_active) {
  VENDREL_TRY_ASSIGN(lock, lock_folder(store));

  // A missing or damaged installed.json makes the store count as empty; a record whose active
  // build no longer loads still hands on its previous build.
  std::optional<Slots> old_slots;
  // Only the old build's sequence is needed from here on; its release document is let go, so
  // two documents of a large package are never held beside the new one.
  bool old_active = false;
  std::uint64_t old_sequence = 0;
  if (auto slots = load_slots(store)) {
    old_slots = std::move(*slots);
    if (auto build = load_build(*old_slots, store, trust)) {
      old_active = true;
      old_sequence = build->release.sequence;
    }
  }
  if (old_active && old_sequence > release.sequence)
    return fail("A newer version is already installed");
  // Also with nothing active: an install cut off before its switch left a whole build that no
  // record names.
  tidy_store(store, old_slots, trust);

  const Package& game = release.artifacts.game;
  const std::filesystem::path chunks_folder = store / chunks_folder_name;
  VENDREL_TRY(ensure_chunks(client, chunks_folder, game, progress));

  auto created = create_build_folder(store);
  if (!created) return fail(tell_full_disk(std::move(created).error()));
  const std::filesystem::path folder = std::move(*created);
  NewBuild new_build(folder);
  VENDREL_TRY(tell_full_disk(write_atomic(folder / build_release_file_name, release.raw)));
  auto assembled = assemble_build(folder, game, chunks_folder, progress);
  if (!assembled) return fail(tell_full_disk(std::move(assembled).error()));
  VENDREL_TRY(tell_full_disk(make_build_durable(*assembled)));
  // The build folder's own name in the store, before anything points at it.
  VENDREL_TRY(platform::sync_folder(store));
  VENDREL_TRY(verify_build(folder, game, progress));

  std::u8string utf8_name = folder.filename().u8string();
  if (utf8_name.empty()) return fail("No slot name");
  Slots new_slots;
  new_slots.active.assign(utf8_name.begin(), utf8_name.end());
  if (old_active && what_of_old_active == OldActive::becomes_previous)
    new_slots.previous = old_slots->active;
  else if (old_slots)
    new_slots.previous = old_slots->previous;

  VENDREL_TRY_ASSIGN(installed, load_build(new_slots, store, trust));
  VENDREL_TRY(progress.wait_while_paused());
  if (auto saved = save_slots(new_slots, store); !saved) {
    // A failure after the rename (the folder sync) leaves the new record in place; the build
    // it names must then stay, or neither build would be active.
    if (auto now = load_slots(store); now && *now == new_slots) new_build.keep();
    return std::unexpected(std::move(saved).error());
  }
  new_build.keep();

  tidy_store(store, new_slots, trust);
  return installed;
}

}  // namespace vendrel
