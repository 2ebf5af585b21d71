// A volume that fills up while a new build is downloaded or assembled: the install fails
// saying so, the build that was active stays active and intact, nothing of the new build is
// left, and once space is free again the same install succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "install/slots.h"
#include "install/verify_build.h"
#include "tests/store_fixture.h"
#include "tests/support/small_volume.h"

namespace vendrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(StoreDiskFull, a_full_disk_during_assembly_keeps_the_previous_build) {
  auto made = StoreFixture::create();
  ASSERT_TRUE(made) << made.error().text();
  StoreFixture& f = *made;
  SmallVolume volume(f.store().parent_path());
  if (!volume.mount(160))
    GTEST_SKIP() << "mounting a small tmpfs for the store needs root (mount -t tmpfs failed)";

  GameFiles files = {{"data/course.txt", text_like(2 * 1024 * 1024, 1)},
                     {"data/terrain.pak", incompressible(4 * 1024 * 1024, 2)}};
  auto first = f.publish(files);
  ASSERT_TRUE(first) << first.error().text();
  auto old_build = f.install(*first);
  ASSERT_TRUE(old_build) << old_build.error().text();
  const auto slots_before = load_slots(f.store());
  ASSERT_TRUE(slots_before);

  files["data/terrain.pak"] = incompressible(16 * 1024 * 1024, 3);
  files["data/more.pak"] = incompressible(8 * 1024 * 1024, 4);
  auto second = f.publish(files);
  ASSERT_TRUE(second) << second.error().text();

  // Every chunk is cached already (an earlier run fetched them), so the files are written from
  // the cache with nothing to download. Another program takes the space after the free-space
  // check passed: hold the assembly at its start, fill the volume, let it go on.
  fs::create_directories(f.store() / "chunks");
  for (const Item& item : second->artifacts.game.files)
    for (const Chunk& chunk : item.chunks)
      fs::copy_file(f.service_folder() / "chunks" / chunk.wire, f.store() / "chunks" / chunk.wire,
                    fs::copy_options::overwrite_existing);
  JobProgress progress;
  std::atomic<bool> done{false};
  const fs::path filler = f.store().parent_path() / "filler.bin";
  std::thread other_program([&] {
    while (!done) {
      if (progress.snapshot().phase == TransferPhase::assembling) {
        progress.paused = true;
        fill_volume(filler, 2 * 1024 * 1024);
        progress.paused = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  auto result = f.install(*second, progress);
  done = true;
  other_program.join();

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::disk_full)) << result.error().text();
  EXPECT_EQ(result.error().message(), "The disk is full");
  EXPECT_NE(result.error().text().find("No space left on device"), std::string::npos)
      << result.error().text();

  auto slots_after = load_slots(f.store());
  ASSERT_TRUE(slots_after);
  EXPECT_EQ(*slots_after, *slots_before);
  EXPECT_EQ(f.build_folders(), std::vector<std::string>{slots_before->active});
  auto active = load_installed(f.store(), f.trust());
  ASSERT_TRUE(active) << active.error().text();
  EXPECT_EQ(active->release.sequence, first->sequence);
  JobProgress check;
  auto intact = verify_build(active->folder, active->game(), check);
  EXPECT_TRUE(intact) << intact.error().text();

  fs::remove(filler);
  auto retried = f.install(*second);
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_EQ(retried->release.sequence, second->sequence);
}

// The same volume filling up while the chunks download: the install says so in the same words
// as during assembly, and the build that was active stays.
TEST(StoreDiskFull, a_full_disk_during_the_download_is_told_as_during_assembly) {
  auto made = StoreFixture::create();
  ASSERT_TRUE(made) << made.error().text();
  StoreFixture& f = *made;
  SmallVolume volume(f.store().parent_path());
  if (!volume.mount(160))
    GTEST_SKIP() << "mounting a small tmpfs for the store needs root (mount -t tmpfs failed)";

  GameFiles files = {{"data/course.txt", text_like(2 * 1024 * 1024, 1)}};
  auto first = f.publish(files);
  ASSERT_TRUE(first) << first.error().text();
  auto old_build = f.install(*first);
  ASSERT_TRUE(old_build) << old_build.error().text();
  const auto slots_before = load_slots(f.store());
  ASSERT_TRUE(slots_before);

  files["data/terrain.pak"] = incompressible(16 * 1024 * 1024, 3);
  auto second = f.publish(files);
  ASSERT_TRUE(second) << second.error().text();

  JobProgress progress;
  progress.limit_mib = 8;  // two seconds of download: time enough to fill the volume under it
  std::atomic<bool> done{false};
  const fs::path filler = f.store().parent_path() / "filler.bin";
  std::thread other_program([&] {
    while (!done) {
      if (progress.snapshot().phase == TransferPhase::downloading) {
        progress.paused = true;
        fill_volume(filler, 0);
        progress.paused = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  auto result = f.install(*second, progress);
  done = true;
  other_program.join();

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::disk_full)) << result.error().text();
  EXPECT_EQ(result.error().message(), "The disk is full");
  EXPECT_NE(result.error().text().find("No space left on device"), std::string::npos)
      << result.error().text();
  auto slots_after = load_slots(f.store());
  ASSERT_TRUE(slots_after);
  EXPECT_EQ(*slots_after, *slots_before);
  EXPECT_EQ(f.build_folders(), std::vector<std::string>{slots_before->active});

  fs::remove(filler);
  auto retried = f.install(*second);
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_EQ(retried->release.sequence, second->sequence);
}

// An update that changes a little asks for the room of what it writes, not of a whole second
// build: the unchanged files are second names of the old build's.
TEST(StoreDiskFull, a_small_update_fits_where_a_second_whole_build_would_not) {
  auto made = StoreFixture::create();
  ASSERT_TRUE(made) << made.error().text();
  StoreFixture& f = *made;
  SmallVolume volume(f.store().parent_path());
  if (!volume.mount(170))
    GTEST_SKIP() << "mounting a small tmpfs for the store needs root (mount -t tmpfs failed)";

  // 44 MiB that do not compress: chunks and build take 88 of the 170 MiB. A whole new build
  // would ask for 4 + 44 + 64 MiB; the update writes 4 MiB and downloads 4.
  GameFiles files = {{"data/terrain.pak", incompressible(40 * 1024 * 1024, 1)},
                     {"data/course.pak", incompressible(4 * 1024 * 1024, 2)}};
  auto first = f.publish(files);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(f.install(*first));
  files["data/course.pak"] = incompressible(4 * 1024 * 1024, 3);
  auto second = f.publish(files);
  ASSERT_TRUE(second) << second.error().text();

  auto updated = f.install(*second);
  ASSERT_TRUE(updated) << updated.error().text();
  JobProgress progress;
  EXPECT_TRUE(verify_build(updated->folder, updated->game(), progress));
}

}  // namespace
}  // namespace vendrel::testing
