#include "platform/write_atomic.h"

#include <optional>

#include "platform/file.h"
#include "platform/folder_entries.h"
#include "platform/random.h"
#include "platform/reparse.h"

namespace vendrel {
namespace {

constexpr int max_temporary_names = 65536;

Status write_and_publish(platform::File& file, const std::filesystem::path& temporary,
                         const std::filesystem::path& target, std::string_view bytes,
                         Durability durability) {
  VENDREL_TRY(file.write_all(bytes));
  if (durability == Durability::flushed) VENDREL_TRY(file.flush_to_disk());
  VENDREL_TRY(file.clear_temporary());
  // Closed before the rename: Windows cannot replace a file through a name that is still open
  // without delete sharing, and a deferred write error must surface before the data is published.
  VENDREL_TRY(file.close());
  return platform::replace_file(temporary, target);
}

}  // namespace

Status write_atomic(const std::filesystem::path& path, std::string_view bytes,
                    Durability durability) {
  if (!path.has_parent_path() || !path.has_filename()) return fail("No parent folder");
  const std::filesystem::path folder = path.parent_path();
  VENDREL_TRY(refuse_reparse(path));

  for (int attempt = 0; attempt < max_temporary_names; ++attempt) {
    const std::filesystem::path temporary = folder / (".tmp" + platform::random_alphanumeric(6));
    VENDREL_TRY_ASSIGN(created, platform::File::create_unless_exists(
                                    temporary, platform::OpenMode::create_temporary));
    if (!created) continue;
    Status written = write_and_publish(*created, temporary, path, bytes, durability);
    if (!written) {
      (void)created->close();
      (void)platform::remove_entry(temporary);
    }
    return written;
  }
  return fail("too many temporary files exist");
}

}  // namespace vendrel
