#include "install/clean_run.h"

#include "install/fingerprint.h"
#include "platform/read_capped.h"
#include "platform/write_atomic.h"

namespace vendrel {

namespace {

// A fingerprint and its line end, with room for a line end of another system.
constexpr std::size_t max_clean_run_bytes = 80;

}  // namespace

bool had_clean_run(const std::filesystem::path& store, const InstalledBuild& build) {
  auto text = read_capped(store / clean_run_file_name, max_clean_run_bytes);
  if (!text) return false;
  std::string_view recorded = *text;
  while (!recorded.empty() && (recorded.back() == '\n' || recorded.back() == '\r'))
    recorded.remove_suffix(1);
  return recorded == package_fingerprint(build.game());
}

Status record_clean_run(const std::filesystem::path& store, const InstalledBuild& build) {
  return write_atomic(store / clean_run_file_name, package_fingerprint(build.game()) + "\n");
}

}  // namespace vendrel
