#include "platform/ensure_folder.h"

#include <system_error>

#include "platform/path_attributes.h"
#include "platform/path_text.h"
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
  if (before.kind == platform::PathKind::missing) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      const ErrorKind kind =
          error == std::errc::no_space_on_device ? ErrorKind::disk_full : ErrorKind::other;
      return fail(Error("Could not create " + path_text(folder), kind).with_cause(error.message()));
    }
  }
  // Checked again: a link could have taken the folder's place while it was being created.
  VENDREL_TRY(refuse_reparse(folder));
  return require_folder(folder);
}

}  // namespace vendrel
