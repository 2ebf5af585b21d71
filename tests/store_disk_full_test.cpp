// A volume that fills up while a new build is downloaded or assembled: the install fails
// saying so, the build that was active stays active and intact, nothing of the new build is
// left, and once space is free again the same install succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <thread>

#include "install/slots.h"
#include "install/verify_build.h"
#include "tests/store_fixture.h"
#include "tests/store_test_fixture.h"
#include "tests/support/small_volume.h"

namespace vendrel::testing {
namespace {

namespace fs = std::filesystem;

// Each test's store lies on a small tmpfs of its own.
class StoreDiskFull : public StoreTest {
 protected:
  // False where mounting is not allowed; the test then skips itself.
  bool mount_store_volume(std::uint64_t mib) {
    volume_.emplace(f().store().parent_path());
    return volume_->mount(mib);
  }

 private:
  std::optional<SmallVolume> volume_;
};

constexpr const char* cannot_mount =
    "mounting a small tmpfs for the store needs root (mount -t tmpfs failed)";

// Whether the new build's chunks are in the store's cache before the install.
enum class Cache : unsigned char {
  empty,   // the install downloads them
  filled,  // an earlier run fetched them all: the files are written with nothing to download
};

struct FullDiskCase {
  const char* name;
  TransferPhase phase;      // what the install is doing when another program takes the space
  std::uint64_t limit_mib;  // the download's speed limit (0: none)
  Cache cache;
  std::uint64_t leave;  // bytes the other program leaves free
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class StoreDiskFullDuring : public StoreDiskFull,
                            public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(StoreDiskFullDuring, a_full_disk_fails_the_install_and_keeps_the_previous_build) {
  const FullDiskCase& c = GetParam();
  if (!mount_store_volume(160)) GTEST_SKIP() << cannot_mount;

  GameFiles files = {{"data/course.txt", text_like(2 * 1024 * 1024, 1)},
                     {"data/terrain.pak", incompressible(4 * 1024 * 1024, 2)}};
  auto first = f().publish(files);
  ASSERT_TRUE(first) << first.error().text();
  auto old_build = f().install(*first);
  ASSERT_TRUE(old_build) << old_build.error().text();
  const auto slots_before = load_slots(f().store());
  ASSERT_TRUE(slots_before);

  files["data/terrain.pak"] = incompressible(16 * 1024 * 1024, 3);
  files["data/more.pak"] = incompressible(8 * 1024 * 1024, 4);
  auto second = f().publish(files);
  ASSERT_TRUE(second) << second.error().text();

  if (c.cache == Cache::filled) {
    fs::create_directories(f().store() / "chunks");
    for (const Item& item : second->artifacts.game.files)
      for (const Chunk& chunk : item.chunks)
        fs::copy_file(f().service_folder() / "chunks" / chunk.wire,
                      f().store() / "chunks" / chunk.wire, fs::copy_options::overwrite_existing);
  }
  // Another program takes the space after the free-space check passed: hold the install as it
  // reaches the phase, fill the volume, let it go on.
  JobProgress progress;
  progress.limit_mib = c.limit_mib;
  std::atomic<bool> done{false};
  const fs::path filler = f().store().parent_path() / "filler.bin";
  std::thread other_program([&] {
    while (!done) {
      if (progress.snapshot().phase == c.phase) {
        progress.paused = true;
        fill_volume(filler, c.leave);
        progress.paused = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  auto result = f().install(*second, progress);
  done = true;
  other_program.join();

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::disk_full)) << result.error().text();
  EXPECT_EQ(result.error().message(), "The disk is full");
  EXPECT_NE(result.error().text().find("No space left on device"), std::string::npos)
      << result.error().text();

  auto slots_after = load_slots(f().store());
  ASSERT_TRUE(slots_after);
  EXPECT_EQ(*slots_after, *slots_before);
  EXPECT_EQ(f().build_folders(), std::vector<std::string>{slots_before->active});
  auto active = load_installed(f().store(), f().trust());
  ASSERT_TRUE(active) << active.error().text();
  EXPECT_EQ(active->release.sequence, first->sequence);
  JobProgress check;
  auto intact = verify_build(active->folder, active->game(), check);
  EXPECT_TRUE(intact) << intact.error().text();

  fs::remove(filler);
  auto retried = f().install(*second);
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_EQ(retried->release.sequence, second->sequence);
}

// The assembly writes every file from the cache; the download runs at 8 MiB/s, three seconds,
// time enough to fill the volume under it. Both are told in the same words.
INSTANTIATE_TEST_SUITE_P(
    Phases, StoreDiskFullDuring,
    ::testing::Values(FullDiskCase{"assembly", TransferPhase::assembling, 0, Cache::filled,
                                   2 * 1024 * 1024},
                      FullDiskCase{"download", TransferPhase::downloading, 8, Cache::empty, 0}),
    [](const ::testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

// An update that changes a little asks for the room of what it writes, not of a whole second
// build: the unchanged files are second names of the old build's.
TEST_F(StoreDiskFull, a_small_update_fits_where_a_second_whole_build_would_not) {
  if (!mount_store_volume(170)) GTEST_SKIP() << cannot_mount;

  // 44 MiB that do not compress: chunks and build take 88 of the 170 MiB. A whole new build
  // would ask for 4 + 44 + 64 MiB; the update writes 4 MiB and downloads 4.
  GameFiles files = {{"data/terrain.pak", incompressible(40 * 1024 * 1024, 1)},
                     {"data/course.pak", incompressible(4 * 1024 * 1024, 2)}};
  auto first = f().publish(files);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(f().install(*first));
  files["data/course.pak"] = incompressible(4 * 1024 * 1024, 3);
  auto second = f().publish(files);
  ASSERT_TRUE(second) << second.error().text();

  auto updated = f().install(*second);
  ASSERT_TRUE(updated) << updated.error().text();
  JobProgress progress;
  EXPECT_TRUE(verify_build(updated->folder, updated->game(), progress));
}

}  // namespace
}  // namespace vendrel::testing
