/*
 * Runs read_capped on files with sizes around the cap, on a missing name and, depending on the
 * platform, on links and pipes or on a device. Refusals are checked by their error text or kind,
 * so one given for another reason does not pass. The last POSIX test replaces the entry from a
 * second thread while the main thread keeps reading; two atomics carry the stop signal and the
 * number of swaps between them.
 */
#include "platform/read_capped.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/path_text.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

using testing::TestFolder;

TEST(ReadCapped, reads_up_to_the_cap_and_refuses_one_byte_more) {
  TestFolder folder;
  constexpr std::size_t cap = 65536;
  const struct {
    std::size_t size;
    bool accepted;
  } cases[] = {{0, true},   {1, true},        {cap - 1, true},
               {cap, true}, {cap + 1, false}, {4 * cap + 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string bytes(c.size, 'v');
    // The different last byte shows that the end of the file arrived in its place, which a run of
    // equal bytes could not. back() on an empty string is undefined, hence the check.
    if (!bytes.empty()) bytes.back() = 'z';
    const auto path = folder.write("settings.json", bytes);
    auto read = read_capped(path, cap);
    if (c.accepted) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(*read, bytes);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), "Oversized file");
    }
  }
}

// A file near a large cap costs its own size, not the next power of two above it.
TEST(ReadCapped, takes_room_for_the_file_not_for_the_cap) {
  TestFolder folder;
  const std::size_t size = 1536 * 1024 + 7;
  const auto path = folder.write("release.json", std::string(size, 'r'));
  auto read = read_capped(path, 8 * 1024 * 1024);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->size(), size);
  // read_capped first sizes its string to size + 1, here 1572872 bytes. The 64 bytes of slack
  // leave room for the string's own rounding, while growth by doubling to 2097152 would fail.
  EXPECT_LE(read->capacity(), size + 64);
}

TEST(ReadCapped, missing_file_is_not_found) {
  TestFolder folder;
  auto read = read_capped(folder.path() / "settings.json", 10);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ErrorKind::not_found)) << read.error().text();
}

#ifndef _WIN32
TEST(ReadCapped, linked_file_is_refused) {
  TestFolder folder;
  const auto real = folder.write("real.json", "{}");
  std::filesystem::create_symlink(real, folder.path() / "settings.json");
  // The cap of 10 is well above the target's 2 bytes, so size cannot be the reason for the
  // refusal.
  auto read = read_capped(folder.path() / "settings.json", 10);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message().starts_with("Linked path: ")) << read.error().text();
}

TEST(ReadCapped, pipe_is_refused_rather_than_waited_on) {
  TestFolder folder;
  const auto pipe = folder.path() / "settings.json";
  ASSERT_EQ(std::system(("mkfifo '" + pipe.string() + "'").c_str()), 0);
  // Opening a pipe for reading normally blocks until a writer comes, and none ever does here: a
  // read that waited would hang the test.
  auto read = read_capped(pipe, 10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "Expected a file");
}
// A link or a pipe put in the file's place while it is being read again and again: every read
// gives the file's own bytes or a refusal, never the link's target, and none waits on the pipe.
TEST(ReadCapped, a_link_or_pipe_swapped_in_is_refused_never_followed_or_waited_on) {
  TestFolder folder;
  const auto path = folder.path() / "settings.json";
  const auto secret = folder.write("secret.json", "not for the reader");
  folder.write("settings.json", "{}");
  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const auto spare = folder.path() / "spare";
    for (int round = 0; !done.load(); ++round) {
      std::error_code ignored;
      // A spare left over from a failed rename would make the next symlink or mkfifo fail because
      // the name exists.
      std::filesystem::remove(spare, ignored);
      switch (round % 3) {
        case 0:
          std::filesystem::create_symlink(secret, spare, ignored);
          break;
        case 1:
          ::mkfifo(spare.c_str(), 0600);
          break;
        default:
          folder.write("spare", "{}");
          break;
      }
      // Renaming replaces the entry in one step, so the reader finds the old or the new one and
      // never a gap. That is why a missing file is not among the accepted refusals below.
      std::filesystem::rename(spare, path, ignored);
      swaps.fetch_add(1);
    }
  });
  int refused = 0;
  bool sound = true;
  // At least 3000 reads, and more until 300 swaps are done, so a swapper that is scheduled late
  // still gets its turns. The first unsound result ends the loop.
  for (int i = 0; sound && (i < 3000 || swaps.load() < 300); ++i) {
    auto read = read_capped(path, 100);
    if (read) {
      sound = *read == "{}";
      // EXPECT and not ASSERT: returning from here would destroy a joinable std::thread, which
      // terminates the program.
      EXPECT_EQ(*read, "{}");
    } else {
      ++refused;
      const std::string text = read.error().text();
      sound = text == "Expected a file" || text == "Linked path: " + path_text(path);
      EXPECT_TRUE(sound) << text;
    }
  }
  done.store(true);
  // The thread uses the folder, the paths and the atomics by reference, so it must end before they
  // go out of scope.
  swapper.join();
  // Without a single refusal the reads would have met nothing but the plain file, and the race
  // would be untested.
  EXPECT_GT(refused, 0);
}
#else
TEST(ReadCapped, a_device_is_refused_rather_than_read) {
  auto read = read_capped("NUL", 10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "Expected a file");
}
#endif

}  // namespace
}  // namespace vendrel
