#include <string>

#include "desktop/desktop_opener.h"
#include "desktop/folder_open.h"
#include "platform/path_attributes.h"

namespace vendrel::platform {

Status open_folder(const std::filesystem::path& folder) {
  constexpr std::string_view message = "Could not open the folder";
  auto attributes = read_own_attributes(folder);
  if (!attributes) return fail(std::move(attributes).error().context(std::string(message)));
  if (attributes->kind != PathKind::folder || !folder.is_absolute())
    return fail(Error(std::string(message)).with_cause("not a folder: " + folder.string()));
  return run_desktop_opener(folder.string(), message);
}

}  // namespace vendrel::platform
