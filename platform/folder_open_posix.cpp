/*
 * Opens a folder in the desktop's file manager by running xdg-open and waiting for its exit code.
 * Whatever goes wrong, the error starts with the same message and carries the particular reason as
 * its cause.
 */
#include <string>
#include <vector>

#include "platform/folder_open.h"
#include "platform/path_attributes.h"
#include "platform/program_output.h"

namespace vendrel::platform {

Status open_folder(const std::filesystem::path& folder) {
  constexpr std::string_view message = "Could not open the folder";
  auto attributes = read_own_attributes(folder);
  if (!attributes) return fail(std::move(attributes).error().context(std::string(message)));
  // An absolute path starts with a slash, so xdg-open cannot take it for an option or a URL.
  if (attributes->kind != PathKind::folder || !folder.is_absolute())
    return fail(Error(std::string(message)).with_cause("not a folder: " + folder.string()));
  const auto opener = find_program("xdg-open");
  if (!opener) return fail(Error(std::string(message)).with_cause("xdg-open is not installed"));
  const std::vector<std::string> arguments{folder.string()};
  auto ran = run_for_output(*opener, arguments);
  if (!ran) return fail(std::move(ran).error().context(std::string(message)));
  if (ran->exit_code != 0) {
    std::string cause = "xdg-open exited with " + std::to_string(ran->exit_code);
    // Only the first line of the error output is kept; without a line break, find gives npos and
    // substr keeps it all.
    if (!ran->err.empty()) cause += ": " + ran->err.substr(0, ran->err.find('\n'));
    return fail(Error(std::string(message)).with_cause(cause));
  }
  return {};
}

}  // namespace vendrel::platform
