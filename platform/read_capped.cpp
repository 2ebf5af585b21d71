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
  // The room is taken once from the file's size, so a file near the cap costs its size and
  // not the next power of two; a file already past the cap costs nothing to refuse. One byte
  // more than the size shows the end without a second read of its own; a file that grows
  // meanwhile is read on in blocks, up to the cap.
  VENDREL_TRY_ASSIGN(size, file.size());
  if (size > cap) return fail("Oversized file");
  std::string bytes;
  std::size_t filled = 0;
  bytes.resize(std::min<std::uint64_t>(limit, size + 1));
  while (true) {
    if (filled == bytes.size()) {
      if (bytes.size() >= limit) break;
      bytes.resize(std::min(limit, bytes.size() + std::max<std::size_t>(65536, bytes.size() / 2)));
    }
    auto got =
        file.read(std::as_writable_bytes(std::span(bytes.data() + filled, bytes.size() - filled)));
    if (!got) return fail(std::move(got).error());
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  if (bytes.size() > cap) return fail("Oversized file");
  return bytes;
}

}  // namespace vendrel
