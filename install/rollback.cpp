#include "install/rollback.h"

#include "install/chunk_source.h"
#include "install/fingerprint.h"
#include "install/local_seeds.h"
#include "install/mend_build.h"
#include "install/verify_build.h"
#include "transfer/job_progress.h"

namespace vendrel {

Status rollback(const std::filesystem::path& store, const InstalledBuild& installed,
                const ReleaseTrust& trust, const ServiceClient* client) {
  VENDREL_TRY_ASSIGN(slots, load_slots(store));
  if (!slots.previous) return {};
  Slots restored;
  restored.active = *slots.previous;
  restored.rejected = package_fingerprint(installed.game());
  // Nobody watches this check; it only has to pass.
  JobProgress quiet;
  Status checked = [&]() -> Status {
    VENDREL_TRY_ASSIGN(build, load_build(restored, store, trust));
    if (!client) return verify_build(build.folder, build.game(), quiet);
    // A file the fallback shares with the failed build (a second name on a volume that cannot
    // clone) changes with it when the game writes into it: such a file is written anew from
    // the failed build's intact chunks and the service before the fallback is trusted.
    LocalSeeds seeds;
    seeds.add_build(installed.folder, installed.game());
    const ChunkSource source(store / chunks_folder_name, {}, *client, &seeds);
    return mend_build(build.folder, build.game(), source, quiet);
  }();
  if (!checked) {
    // A fallback that cannot be restored now would fail the same way at every early crash.
    (void)drop_fallback(store, slots);
    return checked;
  }
  return save_slots(restored, store);
}

}  // namespace vendrel
