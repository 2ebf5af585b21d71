#include "install/seen_record.h"

#include <gtest/gtest.h>

#include <fstream>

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
