#include "install/seen_record.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/files.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

Item item(std::string path, char hash) {
  Item made;
  made.path = std::move(path);
  made.size = 10;
  made.hash = std::string(64, hash);
  return made;
}

platform::FileIdentity identity(std::uint64_t file) {
  platform::FileIdentity made;
  made.size = 10;
  made.modified_ns = 1700000000123456789;
  made.changed_ns = -5;
  made.volume = 2049;
  made.file = file;
  return made;
}

const std::string slot = "build-AAAAAAAAAAAAAAAA";

TEST(SeenRecord, round_trips_and_vouches_only_for_the_path_and_hash_it_names) {
  testing::TestFolder store;
  Package package;
  package.files = {item("data/a b.pak", 'a'), item("data/c.pak", 'c'), item("Vendrel", 'e')};
  const SeenFiles seen = {identity(1), std::nullopt, identity(3)};
  ASSERT_TRUE(save_seen_record(store.path(), slot, package, seen));
  EXPECT_EQ(load_seen_record(store.path(), slot, package), seen);

  // Another package: a new hash for one path, a path the record never saw.
  Package next;
  next.files = {item("data/a b.pak", 'b'), item("Vendrel", 'e'), item("data/new.pak", 'n')};
  EXPECT_EQ(load_seen_record(store.path(), slot, next),
            (SeenFiles{std::nullopt, identity(3), std::nullopt}));

  // A record cut off or of another form vouches for nothing.
  const SeenFiles none(package.files.size());
  const auto file = store.path() / seen_record_name(slot);
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (const std::string& broken :
       {text.substr(0, text.size() - 1), "vendrel-seen 2\n" + text.substr(15), std::string()}) {
    SCOPED_TRACE(broken);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << broken;
    EXPECT_EQ(load_seen_record(store.path(), slot, package), none);
  }
  EXPECT_EQ(load_seen_record(store.path(), "build-BBBBBBBBBBBBBBBB", package), none);
}

// A record costs what the package allows: lines for other paths are passed over, and a record
// with more lines than the package has items, or longer than such lines could make it, is
// not read at all, whatever it would vouch for.
TEST(SeenRecord, is_bounded_by_the_package) {
  testing::TestFolder store;
  Package package;
  package.files = {item("data/a.pak", 'a'), item("data/b.pak", 'b'), item("Vendrel", 'e')};
  const SeenFiles seen = {identity(1), std::nullopt, identity(3)};
  ASSERT_TRUE(save_seen_record(store.path(), slot, package, seen));
  const auto file = store.path() / seen_record_name(slot);
  const std::string text = testing::read_file(file);
  const std::string other_line = std::string(64, 'f') + " 10 1 2 3 4 other/path\n";
  const struct {
    const char* what;
    std::string record;
    SeenFiles expected;
  } cases[] = {
      {"one line for another path", text + other_line, seen},
      {"more lines than items", text + other_line + other_line, SeenFiles(3)},
      {"longer than the package's lines",
       text + std::string(64, 'f') + " 10 1 2 3 4 " + std::string(4096, 'p') + "\n", SeenFiles(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.record;
    EXPECT_EQ(load_seen_record(store.path(), slot, package), c.expected);
  }
}

TEST(SeenRecord, names) {
  EXPECT_EQ(seen_record_name(slot), slot + ".seen");
  EXPECT_EQ(slot_of_seen_record(slot + ".seen"), slot);
  for (const char* other :
       {"build-AAAAAAAAAAAAAAAA", "build-AAAA.seen", "x.seen", "build-AAAAAAAAAAAAAAAA.seen.tmp"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(slot_of_seen_record(other), "");
  }
}

}  // namespace
}  // namespace vendrel
