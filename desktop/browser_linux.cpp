#include <string>

#include "desktop/browser.h"
#include "desktop/desktop_opener.h"

namespace vendrel::platform {

Status open_in_browser(std::string_view url) {
  constexpr std::string_view message = "Could not open the browser";
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return fail(Error(std::string(message)).with_cause("not a web address"));
  return run_desktop_opener(std::string(url), message);
}

}  // namespace vendrel::platform
