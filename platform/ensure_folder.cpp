#include "platform/ensure_folder.h"

#include "platform/folder_entries.h"
#include "platform/path_attributes.h"
#include "platform/reparse.h"

namespace vendrel {
namespace {

Status require_folder(const std::filesystem::path& folder) {
  VENDREL_TRY_ASSIGN(attributes, platform::read_own_attributes(folder));
  if (attributes.kind != platform::PathKind::folder) return fail("Expected a folder");
  return {};
}

}  // namespace

Status ensure_folder(const std::filesystem::path& folder) {
  VENDREL_TRY(refuse_reparse(folder));
  VENDREL_TRY_ASSIGN(before, platform::read_own_attributes(folder));
  if (before.kind == platform::PathKind::missing) VENDREL_TRY(platform::create_folders(folder));
  // Checked again: a link could have taken the folder's place while it was being created.
  VENDREL_TRY(refuse_reparse(folder));
  return require_folder(folder);
}

}  // namespace vendrel
