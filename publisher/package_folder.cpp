/*
 * Walks a folder recursively and turns each regular file into a SourceFile, stopping at the first
 * entry that cannot go into a package. The root is examined before the walk starts, then each
 * entry by its own type rather than that of a link's target. Failures come back as a Result, never
 * as a shortened list. The list is sorted at the end, so callers get the same order on each run.
 */
#include "publisher/package_folder.h"

#include <algorithm>
#include <system_error>

#include "platform/path_text.h"

namespace vendrel {
namespace {

namespace fs = std::filesystem;

Error file_error(std::string message, const fs::path& path, const std::error_code& error) {
  return Error(std::move(message) + " " + path_text(path)).with_cause(error.message());
}

}  // namespace

Result<std::vector<SourceFile>> list_package_folder(const fs::path& folder, std::string_view entry,
                                                    ExecutableRule rule) {
  std::error_code error;
  // symlink_status does not follow links, so a root that is itself a link is seen as one and
  // refused below.
  const fs::file_status root = fs::symlink_status(folder, error);
  if (error || root.type() == fs::file_type::not_found)
    return fail(Error("No such folder: " + path_text(folder), ErrorKind::not_found));
  if (fs::is_symlink(root)) return fail("Symbolic link in the input: " + path_text(folder));
  if (!fs::is_directory(root)) return fail("Expected a folder: " + path_text(folder));

  std::vector<SourceFile> files;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
  if (error) return fail(file_error("Could not list", folder, error));
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) return fail(file_error("Could not list", folder, error));
    const fs::directory_entry& found = *walk;
    const fs::file_status status = found.symlink_status(error);
    if (error) return fail(file_error("Could not examine", found.path(), error));
    if (fs::is_symlink(status))
      return fail("Symbolic link in the input: " + path_text(found.path()));
    // The iterator descends by itself, so a folder adds nothing of its own here.
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return fail("Not a regular file: " + path_text(found.path()));

    // Converted from the native form: Windows names are UTF-16, and a narrow string of one
    // would be in the system's code page.
    auto relative = path_utf8(found.path().lexically_relative(folder));
    if (!relative) return fail("File name is not valid UTF-8: " + path_text(found.path()));
    // Only where the native separator differs: on POSIX a backslash is an ordinary character of a
    // file name and must stay.
    if constexpr (fs::path::preferred_separator != '/')
      std::replace(relative->begin(), relative->end(),
                   static_cast<char>(fs::path::preferred_separator), '/');
    SourceFile file;
    file.source = found.path();
    file.path = *relative;
    file.size = found.file_size(error);
    if (error) return fail(file_error("Could not examine", found.path(), error));
    // The whole relative path is compared: with the entry "Vendrel", a file "bin/Vendrel" is not
    // the entry.
    file.executable =
        file.path == entry || (rule == ExecutableRule::entry_and_owner_execute &&
                               (status.permissions() & fs::perms::owner_exec) != fs::perms::none);
    files.push_back(std::move(file));
  }
  // A failed increment sets the iterator to the end, which leaves the loop as if the walk were
  // complete. This check keeps a partial listing from being returned.
  if (error) return fail(file_error("Could not list", folder, error));
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace vendrel
