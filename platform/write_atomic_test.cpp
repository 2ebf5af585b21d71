/*
 * Runs write_atomic on real folders and checks both what it returns and what is left on disk: the
 * target's content, and the folder's names, where a leftover temporary file would show. Replacing,
 * refusing, a failing rename, a linked target and a full volume are tried in turn. Each test works
 * in a TestFolder of its own; the full-volume test also mounts a tmpfs inside it through
 * FullVolume and is skipped where that mount fails.
 */
#include "platform/write_atomic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "testing/test_folder.h"

namespace vendrel {
namespace {

using testing::TestFolder;

using Names = std::vector<std::string>;

constexpr Durability durabilities[] = {Durability::flushed, Durability::flushed_by_caller};

TEST(WriteAtomic, creates_and_replaces_leaving_no_temporary_file) {
  for (const Durability durability : durabilities) {
    SCOPED_TRACE(static_cast<int>(durability));
    TestFolder folder;
    const auto path = folder.path() / "settings.json";
    ASSERT_TRUE(write_atomic(path, "first", durability));
    EXPECT_EQ(folder.read("settings.json"), "first");
    // Growing from 5 to 100000 bytes and then shrinking to none shows that no tail of the longer
    // content survives a replace.
    ASSERT_TRUE(write_atomic(path, std::string(100000, 'x'), durability));
    EXPECT_EQ(folder.read("settings.json"), std::string(100000, 'x'));
    ASSERT_TRUE(write_atomic(path, "", durability));
    EXPECT_EQ(folder.read("settings.json"), "");
    EXPECT_EQ(folder.names(), Names{"settings.json"});
  }
}

TEST(WriteAtomic, refusals_write_nothing) {
  TestFolder folder;
  // The first path has no folder part, so it would land in the working directory; the check after
  // the loop looks for it there.
  const struct {
    std::filesystem::path path;
    const char* message;  // nullptr: only that it fails
  } cases[] = {
      {"settings.json", "No parent folder"},
      {folder.path() / "absent" / "settings.json", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    Status written = write_atomic(c.path, "new");
    ASSERT_FALSE(written);
    if (c.message) {
      EXPECT_EQ(written.error().text(), c.message);
    }
  }
  EXPECT_FALSE(std::filesystem::exists("settings.json"));
  EXPECT_EQ(folder.names(), Names{});
}

TEST(WriteAtomic, failed_replace_keeps_the_target_and_removes_the_temporary_file) {
  TestFolder folder;
  // A folder in place of the target: everything succeeds up to the rename, which must fail.
  folder.write("installed.json/keep.txt", "kept");
  Status written = write_atomic(folder.path() / "installed.json", "new");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("Could not replace "))
      << written.error().text();
  EXPECT_EQ(folder.read("installed.json/keep.txt"), "kept");
  EXPECT_EQ(folder.names(), Names{"installed.json"});
}

#ifndef _WIN32
TEST(WriteAtomic, linked_target_is_refused_and_left_alone) {
  TestFolder folder;
  const auto real = folder.write("real.json", "old");
  std::filesystem::create_symlink(real, folder.path() / "settings.json");
  Status written = write_atomic(folder.path() / "settings.json", "new");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("Linked path: "));
  // Writing through the link would change real.json, and renaming over it would turn settings.json
  // into a plain file; these two checks catch one each.
  EXPECT_EQ(folder.read("real.json"), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "settings.json"));
}

// A small tmpfs mounted for one test, filled to the last page.
class FullVolume {
 public:
  explicit FullVolume(const std::filesystem::path& at) : at_(at) {
    const std::string mount =
        "mount -t tmpfs -o size=64k,mode=0700 tmpfs '" + at.string() + "' 2>/dev/null";
    mounted_ = std::system(mount.c_str()) == 0;
  }
  // The test declares the volume after its TestFolder, so this runs first and unmounts while the
  // folder is still there.
  ~FullVolume() {
    if (mounted_) std::system(("umount '" + at_.string() + "'").c_str());
  }
  bool mounted() const { return mounted_; }

  void fill() const {
    std::ofstream filler(at_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Each block is flushed so that a full volume stops the loop at once, not while data still
    // sits in the stream's buffer.
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

TEST(WriteAtomic, full_disk_is_disk_full_and_keeps_the_old_content) {
  TestFolder folder;
  const auto volume_path = folder.path() / "volume";
  std::filesystem::create_directory(volume_path);
  FullVolume volume(volume_path);
  if (!volume.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN)";
  const auto path = volume_path / "settings.json";
  // Written while there is room: the old content has to exist before the volume fills up.
  ASSERT_TRUE(write_atomic(path, "old"));
  volume.fill();

  for (const Durability durability : durabilities) {
    SCOPED_TRACE(static_cast<int>(durability));
    Status written = write_atomic(path, std::string(64 * 1024, 'n'), durability);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is(ErrorKind::disk_full)) << written.error().text();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  }
  Names names;
  for (const auto& entry : std::filesystem::directory_iterator(volume_path))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives names in no set order. A temporary file left by either failed write
  // would be a third name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"filler", "settings.json"}));
}
#endif

}  // namespace
}  // namespace vendrel
