#include "platform/read_capped.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/path_attributes.h"
#include "platform/reparse.h"

namespace vendrel {

Result<std::string> read_capped(const std::filesystem::path& path, std::size_t cap) {
  VENDREL_TRY(refuse_reparse(path));
  // A pipe or device could block the reader forever or never end.
  VENDREL_TRY_ASSIGN(attributes, platform::read_own_attributes(path));
  if (attributes.kind == platform::PathKind::other) return fail("Expected a file");
  VENDREL_TRY_ASSIGN(file, platform::File::open(path, platform::OpenMode::read));
  // One byte past the cap tells a file of exactly `cap` bytes from a longer one.
  const std::size_t limit = cap == SIZE_MAX ? cap : cap + 1;
  std::string bytes;
  std::size_t block = 65536;
  while (bytes.size() < limit) {
    const std::size_t want = std::min(block, limit - bytes.size());
    const std::size_t old_size = bytes.size();
    bytes.resize(old_size + want);
    auto got = file.read(std::as_writable_bytes(std::span(bytes.data() + old_size, want)));
    if (!got) return fail(std::move(got).error());
    bytes.resize(old_size + *got);
    if (*got == 0) break;
  }
  if (bytes.size() > cap) return fail("Oversized file");
  return bytes;
}

}  // namespace vendrel
