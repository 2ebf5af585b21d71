// The fallback build on a volume that clones files (a btrfs of the test's own) and on one that
// cannot (the test folder's own volume): whatever the game writes into the build it runs from,
// the previous build stays exactly as released.
#include <gtest/gtest.h>

#include <fstream>

#include "install/install_release.h"
#include "install/rollback.h"
#include "install/slots.h"
#include "install/verify_build.h"
#include "platform/file_link.h"
#include "testing/files.h"
#include "testing/test_folder.h"
#include "tests/store_fixture.h"
#include "tests/support/small_volume.h"

namespace vendrel::testing {
namespace {

namespace fs = std::filesystem;

GameFiles game_of(std::uint32_t release) {
  return {{"Vendrel_Data/config.ini", "[audio]\nvolume=7\n"},
          {"Vendrel_Data/pack.bin", incompressible(3 << 20, 70)},
          {"Vendrel_Data/course.txt", "release " + std::to_string(release) + "\n"}};
}

// A game that saves its settings over the start of a file it ships, in place.
void save_settings_into(const fs::path& file) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out << "saved";
}

struct Volume {
  const char* name;
  bool clones;
};

TEST(StoreFallback, a_game_writing_into_its_file_never_changes_the_previous_build) {
  for (const Volume volume : {Volume{"btrfs", true}, Volume{"the test folder's volume", false}}) {
    SCOPED_TRACE(volume.name);
    TestFolder base;
    SmallVolume btrfs(base.path() / "btrfs");
    if (volume.clones && !btrfs.mount_btrfs(256)) {
      std::fprintf(stderr, "skipped: no btrfs can be mounted here\n");
      continue;
    }
    auto fixture = StoreFixture::create(volume.clones ? base.path() / "btrfs" : base.path());
    ASSERT_TRUE(fixture) << fixture.error().text();
    auto first_release = fixture->publish(game_of(1));
    ASSERT_TRUE(first_release) << first_release.error().text();
    auto first = fixture->install(*first_release);
    ASSERT_TRUE(first) << first.error().text();
    auto second_release = fixture->publish(game_of(2));
    ASSERT_TRUE(second_release) << second_release.error().text();
    auto second = fixture->install(*second_release);
    ASSERT_TRUE(second) << second.error().text();

    const fs::path config = second->folder / "Vendrel_Data" / "config.ini";
    auto shared = platform::identify_file(config);
    auto old = platform::identify_file(first->folder / "Vendrel_Data" / "config.ini");
    ASSERT_TRUE(shared && old);
    if (volume.clones) {
      // A clone: a file of its own, no second name.
      EXPECT_NE(shared->file, old->file);
      EXPECT_EQ(shared->links, 1u);
    }
    save_settings_into(config);
    JobProgress progress;
    EXPECT_EQ(static_cast<bool>(verify_build(first->folder, first->game(), progress)),
              volume.clones);

    // The early crash: the rollback needs the service only where the builds shared the file.
    ASSERT_TRUE(rollback(fixture->store(), *second, fixture->trust(), &fixture->client()));
    auto slots = load_slots(fixture->store());
    ASSERT_TRUE(slots);
    EXPECT_EQ(slots->active, first->folder.filename().string());
    EXPECT_TRUE(verify_build(first->folder, first->game(), progress));
    EXPECT_EQ(read_file(first->folder / "Vendrel_Data" / "config.ini"), "[audio]\nvolume=7\n");
  }
}

}  // namespace
}  // namespace vendrel::testing
