// The store's first source of chunks: the files of the builds it already holds. Each build's
// release document says which of its files holds which chunk at which offset, so a chunk a new
// build needs can be read from an installed file, checked against its content digest and used,
// instead of being fetched again. The builds themselves are the store: no second copy of the
// game is kept for this.
//
// A seed is only a place to look: the file may have changed since its build was checked (a game
// that writes into its own files, a damaged disk). Every read is hashed, and a chunk whose
// places all fail to hash right is fetched like any other.
//
// Built on the job thread; read-only afterwards, so any number of assembling threads may read
// from one index at once.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "release/records.h"

namespace vendrel {

class LocalSeeds {
 public:
  // Every chunk of every item of `package` at its place in `build_folder` (the item's path and
  // the sum of the sizes of the chunks before it). An item whose path does not join under the
  // folder is left out.
  void add_build(const std::filesystem::path& build_folder, const Package& package);

  // True when some build holds a chunk of this content digest and size: the chunk need not be
  // fetched unless every place turns out not to hold it.
  bool has(const Chunk& chunk) const;

  // The chunk's content from the first place that holds it right: exactly `size` bytes at the
  // place's offset whose SHA-256 is the chunk's `hash`. Nothing when no place does (unreadable
  // files and short reads count as not holding it).
  std::optional<std::string> read(const Chunk& chunk) const;

  bool empty() const { return places_.empty(); }

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Place {
    Digest hash;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t file = 0;  // index into files_
  };
  std::vector<std::filesystem::path> files_;
  std::vector<Place> places_;  // ascending by digest
};

}  // namespace vendrel
