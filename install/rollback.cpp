#include "install/rollback.h"

#include "install/fingerprint.h"
#include "install/verify_build.h"
#include "transfer/job_progress.h"

namespace vendrel {

Status rollback(const std::filesystem::path& store, const InstalledBuild& installed,
                const ReleaseTrust& trust) {
  VENDREL_TRY_ASSIGN(slots, load_slots(store));
  if (!slots.previous) return {};
  Slots restored;
  restored.active = *slots.previous;
  restored.rejected = package_fingerprint(installed.game());
  VENDREL_TRY_ASSIGN(build, load_build(restored, store, trust));
  // Nobody watches this check; it only has to pass.
  JobProgress quiet;
  VENDREL_TRY(verify_build(build.folder, build.game(), quiet));
  return save_slots(restored, store);
}

}  // namespace vendrel
