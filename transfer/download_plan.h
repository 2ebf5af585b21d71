// The pure decisions of a download, kept apart from disk and network so they can be checked
// on their own: which chunks a package needs, which cache entries are the cache's own, and
// whether the volume has room.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "release/records.h"

namespace vendrel {

// Kept free on the volume beyond the chunks and the assembled files, so the system and the
// game keep working once the install ends.
inline constexpr std::uint64_t space_headroom_bytes = 67108864;  // 64 MiB

// Every chunk of every item, once per wire digest, in ascending wire order. The first
// occurrence of a digest stands for all of them.
std::vector<Chunk> needed_chunks(const Package& package);

// Per item of a package, in package order: whether its file is written from chunks (1) or
// comes from elsewhere (0), such as a file an older build already holds. Empty: every item.
using WrittenItems = std::vector<char>;

// The chunks of the items written, once per wire digest, in ascending wire order: a file that
// is not written needs none of its chunks.
std::vector<Chunk> needed_chunks(const Package& package, const WrittenItems& written);

// Of `needed`, those that the written items use more than once (in one file or in several):
// such a chunk is kept in the cache while the files are written, the others can go straight
// from the service into their file.
std::vector<Chunk> reused_chunks(const Package& package, const WrittenItems& written,
                                 const std::vector<Chunk>& needed);

// Bytes an install needs on the volume at its peak: the missing chunks that pass through the
// cache, the files actually written and the headroom. Chunks that go straight into their files
// take no room of their own. Saturates instead of wrapping.
std::uint64_t required_install_space(const std::vector<Chunk>& cached_missing,
                                     const Package& package, const WrittenItems& written);

// The wire digest a cache entry is named after: 64 characters of 0-9 and a-f, alone or with
// ".part" after them. Any other name is not the cache's own (empty result) and stays.
std::string_view cache_entry_stem(std::string_view name);

// Bytes the download needs on the volume: the missing compressed chunks, every item's
// assembled size less `shared_bytes` (content linked from an older build, not written again)
// and the headroom. Saturates instead of wrapping.
std::uint64_t required_space(const std::vector<Chunk>& missing, const Package& package,
                             std::uint64_t shared_bytes = 0);

// Succeeds when `free_bytes` reaches `required`; otherwise
// "Insufficient space (X.Y GiB required)" with the requirement in GiB to one decimal.
[[nodiscard]] Status check_free_space(std::uint64_t free_bytes, std::uint64_t required);

// "3.5" for 3758096384: GiB to one decimal, rounded half to even.
std::string gib_one_decimal(std::uint64_t bytes);

}  // namespace vendrel
