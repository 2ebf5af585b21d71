#include "install/item_path.h"

#include <string>

#include "platform/path_text.h"
#include "platform/reparse.h"

namespace vendrel {

Result<std::filesystem::path> join_item_path(const std::filesystem::path& folder,
                                             std::string_view item_path, LinkCheck check) {
  std::filesystem::path joined = folder;
  std::size_t start = 0;
  while (start <= item_path.size()) {
    std::size_t end = item_path.find('/', start);
    if (end == std::string_view::npos) end = item_path.size();
    std::string_view segment = item_path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..")
      return fail("Unsafe or duplicate path");
    // Item paths are UTF-8; the Windows edition's paths are wide, so the conversion must be
    // explicit rather than through the narrow code page.
    auto converted = path_from_utf8(segment);
    if (!converted) return fail("Unsafe or duplicate path");
    const std::filesystem::path& part = *converted;
    // One segment must stay one component: no root, no drive, no separator of the OS.
    if (part.has_root_path() || part.has_parent_path()) return fail("Unsafe or duplicate path");
    joined /= part;
    if (check == LinkCheck::every_segment) VENDREL_TRY(refuse_reparse(joined));
    start = end + 1;
  }
  return joined;
}

}  // namespace vendrel
