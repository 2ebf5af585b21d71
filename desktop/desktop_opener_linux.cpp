#include <vector>

#include "desktop/desktop_opener.h"
#include "platform/program_output.h"

namespace vendrel::platform {

Status run_desktop_opener(const std::string& target, std::string_view message) {
  const auto opener = find_program("xdg-open");
  if (!opener) return fail(Error(std::string(message)).with_cause("xdg-open is not installed"));
  const std::vector<std::string> arguments{target};
  auto ran = run_for_output(*opener, arguments);
  if (!ran) return fail(std::move(ran).error().context(std::string(message)));
  if (ran->exit_code != 0) {
    std::string cause = "xdg-open exited with " + std::to_string(ran->exit_code);
    if (!ran->err.empty()) cause += ": " + ran->err.substr(0, ran->err.find('\n'));
    return fail(Error(std::string(message)).with_cause(cause));
  }
  return {};
}

}  // namespace vendrel::platform
