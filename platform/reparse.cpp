/*
 * Maps the reparse kind found by read_own_attributes to success or to an error naming the path; a
 * failure to read the attributes goes to the caller before the switch.
 */
#include "platform/reparse.h"

#include "platform/path_attributes.h"
#include "platform/path_text.h"

namespace vendrel {

Status refuse_reparse(const std::filesystem::path& path) {
  VENDREL_TRY_ASSIGN(attributes, platform::read_own_attributes(path));
  switch (attributes.reparse) {
    case platform::Reparse::none:
      return {};
    case platform::Reparse::name_surrogate:
      return fail("Linked path: " + path_text(path));
    case platform::Reparse::other:
      return fail("Reparse point: " + path_text(path));
  }
  return {};
}

}  // namespace vendrel
