/*
 * Goes from the slot record to a loaded build: the record names the active slot, the slot gives a
 * folder, and the folder's release document is verified before a build is returned.
 */
#include "install/installed_build.h"

#include "platform/read_capped.h"

namespace vendrel {

Result<VerifiedRelease> read_build_release(const std::filesystem::path& build_folder,
                                           const ReleaseTrust& trust) {
  VENDREL_TRY_ASSIGN(raw, read_capped(build_folder / build_release_file_name, max_envelope_bytes));
  return verify_release(std::move(raw), trust);
}

Result<InstalledBuild> load_build(const Slots& slots, const std::filesystem::path& store,
                                  const ReleaseTrust& trust) {
  VENDREL_TRY_ASSIGN(folder, resolve_slot(store, slots.active));
  VENDREL_TRY_ASSIGN(release, read_build_release(folder, trust));
  // Only the active slot was resolved and read, so a damaged previous build does not make this
  // fail.
  return InstalledBuild{std::move(folder), std::move(release), slots.rejected};
}

Result<InstalledBuild> load_installed(const std::filesystem::path& store,
                                      const ReleaseTrust& trust) {
  VENDREL_TRY_ASSIGN(slots, load_slots(store));
  return load_build(slots, store, trust);
}

}  // namespace vendrel
