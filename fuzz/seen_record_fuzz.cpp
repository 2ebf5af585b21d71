// The store's ".seen" record, read back from the store folder as any file there may be: the
// input holds the package's paths, one per line, then "\n=====\n" and the record's bytes. A
// record loads to one entry per item, whatever it holds; and what the launcher writes for a
// package (here, every item the loaded record vouched for, and each other item with an identity
// made from its place) reads back as it was written.
#include <set>
#include <string>

#include "fuzz/fuzz_input.h"
#include "install/seen_record.h"
#include "release/sha256.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  static const std::filesystem::path store = fuzz::scratch_subfolder("store");
  const std::string slot = "build-AAAAAAAAAAAAAAAA";
  const auto [paths, record] = fuzz::split_once(fuzz::as_text(data, size), "\n=====\n");
  Package package;
  std::set<std::string_view> known;
  for (std::string_view rest = paths; !rest.empty() && package.files.size() < 256;) {
    const auto [line, after] = fuzz::split_once(rest, "\n");
    rest = after;
    // A package's paths are never empty and never twice the same (its rules refuse both).
    if (line.empty() || !known.insert(line).second) continue;
    Item item;
    item.path = std::string(line);
    item.hash = sha256_hex(line);
    package.files.push_back(std::move(item));
  }
  fuzz::write_whole(store / seen_record_name(slot), record);
  SeenFiles seen = load_seen_record(store, slot, package);
  fuzz::require(seen.size() == package.files.size(), "one entry per item");

  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] || i % 3 == 0) continue;
    platform::FileIdentity made;
    made.size = i * 977;
    made.modified_ns = -static_cast<std::int64_t>(i) * 1000003;
    made.changed_ns = static_cast<std::int64_t>(size) << 20;
    made.volume = ~std::uint64_t{0} - i;
    made.file = i;
    seen[i] = made;
  }
  fuzz::require(static_cast<bool>(save_seen_record(store, slot, package, seen)), "it is written");
  fuzz::require(load_seen_record(store, slot, package) == seen, "it reads back as written");
  return 0;
}
