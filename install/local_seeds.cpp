/*
 * Finds chunks inside the files of builds already on disk. Adding a build records, for each usable
 * chunk, its digest, size, file and offset, in one list kept sorted by digest. Lookups search that
 * list by halves; a read then opens the file and hashes the bytes before handing them out, since
 * the list only says where a chunk should be.
 */
#include "install/local_seeds.h"

#include <algorithm>
#include <cstring>

#include "install/item_path.h"
#include "platform/file.h"
#include "release/hex.h"
#include "release/sha256.h"

namespace vendrel {

namespace {

// A digest the release rules already checked as 64 lower-case hexadecimal digits; anything
// else (which a verified release never holds) leaves the chunk out.
bool to_digest(std::string_view text, std::array<unsigned char, 32>& digest) {
  auto bytes = hex_decode(text);
  if (!bytes || bytes->size() != digest.size()) return false;
  std::memcpy(digest.data(), bytes->data(), digest.size());
  return true;
}

}  // namespace

void LocalSeeds::add_build(const std::filesystem::path& build_folder, const Package& package) {
  places_.reserve(places_.size() + package.files.size());
  for (const Item& item : package.files) {
    auto path = join_item_path(build_folder, item.path);
    if (!path) continue;
    // The index the path will get if it is added below; a file with no usable chunk is not added,
    // and the next file takes the same index.
    const auto file = static_cast<std::uint32_t>(files_.size());
    bool used = false;
    std::uint64_t offset = 0;
    for (const Chunk& chunk : item.chunks) {
      Place place;
      if (to_digest(chunk.hash, place.hash)) {
        place.offset = offset;
        place.size = static_cast<std::uint32_t>(chunk.size);
        place.file = file;
        places_.push_back(place);
        used = true;
      }
      // Advances past a skipped chunk too, so later offsets stay right: sizes 5, 7 and 4 start at
      // 0, 5 and 12.
      offset += chunk.size;
    }
    if (used) files_.push_back(std::move(*path));
  }
  // Being stable, the sort leaves equal digests in the order they were added, so the build added
  // first is tried first.
  std::stable_sort(places_.begin(), places_.end(),
                   [](const Place& a, const Place& b) { return a.hash < b.hash; });
}

bool LocalSeeds::has(const Chunk& chunk) const {
  Place wanted;
  if (!to_digest(chunk.hash, wanted.hash)) return false;
  auto [first, last] =
      std::equal_range(places_.begin(), places_.end(), wanted,
                       [](const Place& a, const Place& b) { return a.hash < b.hash; });
  // Answers from the list without opening a file, so a later read can still come back empty.
  return std::any_of(first, last, [&](const Place& place) { return place.size == chunk.size; });
}

std::optional<std::string> LocalSeeds::read(const Chunk& chunk) const {
  Place wanted;
  if (!to_digest(chunk.hash, wanted.hash)) return std::nullopt;
  auto [first, last] =
      std::equal_range(places_.begin(), places_.end(), wanted,
                       [](const Place& a, const Place& b) { return a.hash < b.hash; });
  std::string content;
  for (auto place = first; place != last; ++place) {
    if (place->size != chunk.size) continue;
    auto file = platform::File::open_regular(files_[place->file], platform::OpenMode::read);
    if (!file) continue;
    content.resize(place->size);
    std::size_t filled = 0;
    while (filled < content.size()) {
      auto got = file->read_at(
          place->offset + filled,
          std::as_writable_bytes(std::span(content.data() + filled, content.size() - filled)));
      // A read may return less than asked, hence the loop; zero bytes means the file ends too
      // early, and the next place is tried.
      if (!got || *got == 0) break;
      filled += *got;
    }
    (void)file->close();
    if (filled == content.size() && sha256_hex(content) == chunk.hash) return content;
  }
  return std::nullopt;
}

}  // namespace vendrel
