/*
 * Keeps the newest accepted release on disk as a floor against going back to an older one. The
 * stored envelope is verified again on each load, so a damaged file counts as nothing stored.
 */
#include "release/freshness.h"

#include "platform/read_capped.h"
#include "platform/write_atomic.h"

namespace vendrel {

namespace {

constexpr std::string_view latest_file = "latest.json";

// Whether `fresh` may follow `known`: a later release, or the very same one again.
bool may_follow(const VerifiedRelease& known, const VerifiedRelease& fresh) {
  // With 5 known, 6 may follow and 4 may not; another 5 passes only with identical raw bytes.
  return known.sequence < fresh.sequence ||
         (known.sequence == fresh.sequence && known.raw == fresh.raw);
}

}  // namespace

std::optional<VerifiedRelease> load_latest(const std::filesystem::path& data_folder,
                                           const ReleaseTrust& trust) {
  auto bytes = read_capped(data_folder / latest_file, max_envelope_bytes);
  if (!bytes) return std::nullopt;
  auto release = verify_release(std::move(*bytes), trust);
  if (!release) return std::nullopt;
  return std::move(*release);
}

Status record_latest(const std::filesystem::path& data_folder, const VerifiedRelease& fresh,
                     const VerifiedRelease* installed, const ReleaseTrust& trust) {
  std::optional<VerifiedRelease> stored = load_latest(data_folder, trust);
  if (installed && !may_follow(*installed, fresh))
    return fail("Refused stale release", ErrorKind::unverified);
  // Checked apart from the installed release, as either may be the newer.
  if (stored && !may_follow(*stored, fresh))
    return fail("Refused stale release", ErrorKind::unverified);
  return write_atomic(data_folder / latest_file, fresh.raw);
}

}  // namespace vendrel
