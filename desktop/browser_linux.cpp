#include <string>
#include <vector>

#include "desktop/browser.h"
#include "platform/program_output.h"

namespace vendrel::platform {

Status open_in_browser(std::string_view url) {
  constexpr std::string_view message = "Could not open the browser";
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return fail(Error(std::string(message)).with_cause("not a web address"));
  const auto opener = find_program("xdg-open");
  if (!opener) return fail(Error(std::string(message)).with_cause("xdg-open is not installed"));
  const std::vector<std::string> arguments{std::string(url)};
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
