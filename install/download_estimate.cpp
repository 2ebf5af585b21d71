/*
 * Adds up the compressed bytes an install would still fetch. It first gathers the file and chunk
 * digests of the active and previous builds, then walks the package and leaves out what those
 * builds, the cache or a partly kept file cover.
 */
#include "install/download_estimate.h"

#include <set>
#include <string>
#include <string_view>

#include "install/installed_build.h"
#include "install/slots.h"
#include "platform/file_link.h"
#include "transfer/download_plan.h"

namespace vendrel {

namespace {

// A file that cannot be identified counts as 0 bytes, so it covers nothing.
std::uint64_t size_of(const std::filesystem::path& path) {
  auto identity = platform::identify_file(path);
  return identity ? identity->size : 0;
}

}  // namespace

std::uint64_t estimate_download(const std::filesystem::path& store, const Package& package,
                                const ReleaseTrust& trust) {
  // What the installed builds hold, by whole-file and by chunk content digest.
  std::set<std::string, std::less<>> files_held;
  std::set<std::string, std::less<>> chunks_held;
  if (auto slots = load_slots(store)) {
    std::vector<Slots> builds{*slots};
    if (slots->previous) builds.push_back(Slots{*slots->previous, std::nullopt, std::nullopt});
    for (const Slots& one : builds) {
      auto build = load_build(one, store, trust);
      if (!build) continue;
      for (const Item& item : build->game().files) {
        files_held.insert(item.hash.str());
        for (const Chunk& chunk : item.chunks) chunks_held.insert(chunk.hash.str());
      }
    }
  }
  const std::filesystem::path chunks = store / chunks_folder_name;
  std::set<std::string, std::less<>> counted;
  std::uint64_t bytes = 0;
  for (const Item& item : package.files) {
    if (files_held.contains(item.hash.view())) continue;
    const bool kept_name = cache_entry_stem(item.hash) == item.hash;
    if (kept_name && size_of(chunks / item.hash.str()) == item.size) continue;
    // A file an interrupted install kept in part: the chunks it holds whole are not fetched.
    std::uint64_t kept = kept_name ? size_of(chunks / (item.hash + ".part")) : 0;
    std::uint64_t offset = 0;
    for (const Chunk& chunk : item.chunks) {
      offset += chunk.size;
      // `offset` is where this chunk ends in the file. With 250 bytes kept and chunks of 100, the
      // ends 100 and 200 are covered, while 300 is not and that chunk counts in full.
      if (offset <= kept || chunks_held.contains(chunk.hash.view())) continue;
      // Chunks with the same wire digest are counted once.
      if (!counted.insert(chunk.wire.str()).second) continue;
      const std::uint64_t cached = size_of(chunks / chunk.wire.str());
      if (cached == chunk.bytes) continue;
      // A chunk cut off mid-body resumes from what arrived.
      const std::uint64_t partial = size_of(chunks / (chunk.wire + ".part"));
      // The minimum keeps the unsigned subtraction from wrapping: 200 of 500 bytes present adds
      // 300, and a longer partial file adds 0.
      bytes += chunk.bytes - std::min(partial, chunk.bytes);
    }
  }
  return bytes;
}

}  // namespace vendrel
