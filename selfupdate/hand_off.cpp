// The old launcher's half of the hand-off.
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/write_atomic.h"
#include "selfupdate/layout.h"
#include "selfupdate/records.h"
#include "selfupdate/selfupdate.h"

namespace vendrel {

std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Status hand_off_launcher(const std::filesystem::path& data_folder, const LauncherSelf& self,
                         const ReleaseTrust& trust) {
  const SelfUpdatePaths paths{data_folder};
  if (self.executable.empty()) return fail("The launcher's own file is not known");
  // The records keep paths as UTF-8.
  if (!path_utf8(self.executable))
    return fail("The launcher's folder has a name that is not valid Unicode: " +
                path_text(self.executable));
  JobProgress progress;
  auto staged = check_staged(data_folder, trust, progress);
  if (!staged) {
    // A staged launcher that no longer matches its envelope is never run; the next check
    // stages it again from the service.
    (void)remove_staging(data_folder);
    return fail(std::move(staged).error());
  }
  HandOffRecord record{self.executable, self.version, wall_clock_ms(),
                       platform::current_process_id()};
  VENDREL_TRY(write_atomic(paths.hand_off(), format_hand_off(record)));
  const std::filesystem::path program =
      paths.staged_files() / std::filesystem::path(staged->artifacts.launcher.entry);
  const std::vector<std::string> arguments{"--apply-release"};
  VENDREL_TRY_ASSIGN(process, platform::start_process(program, arguments, paths.staged_files()));
  (void)process;  // the apply step outlives this launcher
  return {};
}

}  // namespace vendrel
