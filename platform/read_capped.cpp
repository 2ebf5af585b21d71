#include "platform/read_capped.h"

#include <algorithm>

#include "platform/file.h"

namespace vendrel {

Result<std::string> read_capped(const std::filesystem::path& path, std::size_t cap) {
  // Judged on the opened handle, not on the path beforehand: a link or pipe swapped in
  // between a check and the open would be followed or wait forever.
  VENDREL_TRY_ASSIGN(file, platform::File::open_regular(path, platform::OpenMode::read));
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
