// Item paths from a release joined under a build folder without ever leaving it: each
// '/'-separated segment is appended in turn and the path so far is refused when it is a link
// or reparse point, so a link planted inside a build cannot redirect a write or a removal.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace vendrel {

// Who keeps a planted link out of the joined path.
enum class LinkCheck : unsigned char {
  every_segment,  // the path so far is looked at after each segment
  by_caller,      // the caller made sure of every folder on the way itself (and creates the
                  // file so that nothing standing at its name is followed)
};

// The release rules already refused empty, "." and ".." segments and absolute paths; the
// segment checks here are what keeps a planted link out.
[[nodiscard]] Result<std::filesystem::path> join_item_path(
    const std::filesystem::path& folder, std::string_view item_path,
    LinkCheck check = LinkCheck::every_segment);

}  // namespace vendrel
