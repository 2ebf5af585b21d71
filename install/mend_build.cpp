#include "install/mend_build.h"

#include <algorithm>
#include <vector>

#include "install/assemble.h"
#include "install/installed_build.h"
#include "install/item_path.h"
#include "install/verify_build.h"

namespace vendrel {

Status mend_build(const std::filesystem::path& build_folder, const Package& package,
                  const ChunkSource& source, JobProgress& progress) {
  VerifyLog log;
  std::vector<char> rewritten(package.files.size(), 0);
  for (;;) {
    Status verified = verify_build(build_folder, package, progress, log, Rehash::every_file);
    if (verified || verified.error().is(ErrorKind::stopped)) return verified;
    // Every file before the failing one hashed right, and stays marked good for the next pass.
    const auto failed =
        static_cast<std::size_t>(std::find(log.good.begin(), log.good.end(), 0) - log.good.begin());
    // A file written and hashed right a moment ago that fails again is beyond mending here.
    if (failed >= package.files.size() || rewritten[failed]) return verified;
    const Item& item = package.files[failed];
    auto path = join_item_path(build_folder, item.path);
    if (!path) return fail(std::move(path).error().context("Damaged file: " + item.path));
    Status mended = rewrite_item(*path, item, source, progress);
    if (!mended) {
      if (mended.error().is(ErrorKind::stopped)) return mended;
      return fail(std::move(verified).error().with_cause(mended.error().text()));
    }
    rewritten[failed] = 1;
  }
}

Status drop_fallback(const std::filesystem::path& store, Slots& slots) {
  slots.previous.reset();
  return save_slots(slots, store);
}

Status keep_fallback(const std::filesystem::path& store, Slots& slots, const ReleaseTrust& trust,
                     const ChunkSource& source, JobProgress& progress) {
  if (!slots.previous) return {};
  Slots fallback;
  fallback.active = *slots.previous;
  Status mended = [&]() -> Status {
    VENDREL_TRY_ASSIGN(build, load_build(fallback, store, trust));
    return mend_build(build.folder, build.game(), source, progress);
  }();
  if (mended) return {};
  // Kept as it is, it would fail the rollback it exists for, at the worst moment.
  if (Status dropped = drop_fallback(store, slots); !dropped)
    return fail(std::move(mended).error().with_cause(dropped.error().text()));
  return mended;
}

}  // namespace vendrel
