// What a `.seen` record the store folder holds costs to load before Play, for a package of
// 50,000 items, when the file is far longer than any record written for that package (13
// million short lines, 268 MB) and when it is as long and cut off in mid-line:
//   seen-record-overlong: bytes=N lines=N items=50000 load_ms=X peak_mib=Y vouched=N
//   seen-record-cut-off: ...
// and, for comparison, the record the launcher itself writes for that package:
//   seen-record-written: ...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "install/seen_record.h"
#include "release/release_test_support.h"
#include "testing/peak_memory.h"
#include "testing/test_folder.h"

namespace {

using namespace vendrel;

constexpr std::size_t items = 50000;
const std::string slot = "build-AAAAAAAAAAAAAAAA";

void measure(const char* name, const std::filesystem::path& store, const Package& package) {
  const auto bytes = std::filesystem::file_size(store / seen_record_name(slot));
  std::size_t lines = 0;
  {
    std::ifstream in(store / seen_record_name(slot), std::ios::binary);
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) lines += block[i] == '\n';
    }
  }
  const testing::PeakMemory memory;
  const auto start = std::chrono::steady_clock::now();
  const SeenFiles seen = load_seen_record(store, slot, package);
  const auto end = std::chrono::steady_clock::now();
  std::size_t vouched = 0;
  for (const auto& file : seen) vouched += file.has_value();
  std::printf("%s: bytes=%ju lines=%zu items=%zu load_ms=%.2f peak_mib=%.1f vouched=%zu\n", name,
              static_cast<std::uintmax_t>(bytes), lines, items,
              std::chrono::duration<double, std::milli>(end - start).count(), memory.rise_mib(),
              vouched);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const testing::TestFolder store;
  Package package;
  package.files.reserve(items);
  SeenFiles seen;
  for (std::size_t i = 0; i < items; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "assets/d%03zu/File%05zu.bin", i / 500, i);
    Item item = testing::file_item(path, 1000 + i);
    package.files.push_back(std::move(item));
    platform::FileIdentity id;
    id.size = 1000 + i;
    id.modified_ns = 1700000000123456789;
    id.changed_ns = 1700000000123456789;
    id.volume = 2049;
    id.file = 1000000 + i;
    seen.push_back(id);
  }
  if (!save_seen_record(store.path(), slot, package, seen)) return 1;
  measure("seen-record-written", store.path(), package);

  // 13 million lines of 20 bytes that name no path of the package, after its own lines.
  const auto file = store.path() / seen_record_name(slot);
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    std::string block;
    for (int i = 0; i < 100000; ++i) block += "x 1 2 3 4 5 p" + std::to_string(100000 + i) + "\n";
    for (int round = 0; round < 130; ++round) out << block;
  }
  measure("seen-record-overlong", store.path(), package);
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << "x 1 2 3";
  }
  measure("seen-record-cut-off", store.path(), package);
  return 0;
}
