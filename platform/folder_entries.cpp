#include "platform/folder_entries.h"

#include "platform/path_attributes.h"

namespace vendrel::platform {

Status remove_tree(const std::filesystem::path& path) {
  VENDREL_TRY_ASSIGN(attributes, read_own_attributes(path));
  if (attributes.kind == PathKind::missing) return {};
  // Only a folder of its own is emptied first: a link to one (a symbolic link, a junction) goes
  // as itself, and what it leads to stays.
  Status contents;
  if (attributes.kind == PathKind::folder && attributes.reparse == Reparse::none) {
    VENDREL_TRY_ASSIGN(names, list_folder(path));
    // On past a failure, so that as much goes as can; the first failure is the answer.
    for (const auto& name : names) {
      Status removed = remove_tree(path / name);
      if (!removed && contents) contents = std::move(removed);
    }
  }
  VENDREL_TRY(contents);
  VENDREL_TRY(remove_entry(path));
  return {};
}

}  // namespace vendrel::platform
