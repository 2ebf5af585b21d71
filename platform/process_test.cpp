/*
 * Checks argument quoting, then starting, waiting for and killing real child programs. Where a
 * test needs a child it can steer, it starts this same test program again with a gtest filter
 * naming one ProcessChild test. The DISABLED_ prefix keeps those child halves out of an ordinary
 * run. A child reports back through its exit code, which gtest makes non-zero when an expectation
 * in it fails.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <array>
#include <chrono>
#include <thread>

#include "platform/file.h"
#include "platform/folder_entries.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

TEST(Process, windows_arguments_are_quoted_for_the_c_runtime) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  // Quotes are added only for an empty argument, whitespace or a quote character. Backslashes are
  // doubled only where a quote character follows: the two before the quote in the "a...b" case
  // become four, and a fifth escapes the quote itself. For the same reason the trailing backslash
  // of "My Games" is doubled before the closing quote, while the one after "Games" stays single.
  for (const Case& c : {
           Case{"-Room=solo", "-Room=solo"},
           Case{"", "\"\""},
           Case{"two words", "\"two words\""},
           Case{"tab\there", "\"tab\there\""},
           Case{"say \"hi\"", "\"say \\\"hi\\\"\""},
           Case{"C:\\Games\\", "C:\\Games\\"},
           Case{"C:\\My Games\\", "\"C:\\My Games\\\\\""},
           Case{"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
           Case{"back\\slash", "back\\slash"},
       }) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
  }
}

#ifdef _WIN32
// Wine starts a host program without handing out a process or thread handle, and what it
// leaves in their place may be a handle this process holds for something else: a start must
// leave every other handle open.
TEST(Process, a_host_program_started_under_wine_leaves_other_handles_open) {
  // A wrongly closed handle is noticed only if it is one of these events, so there are many of
  // them and the start is repeated.
  std::vector<HANDLE> events;
  for (int i = 0; i < 256; ++i) events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (int i = 0; i < 8; ++i) {
    auto started =
        start_process("/bin/true", std::vector<std::string>{}, std::filesystem::current_path());
    ASSERT_TRUE(started) << started.error().text();
  }
  for (HANDLE event : events) {
    DWORD flags = 0;
    // GetHandleInformation fails on a closed handle, so it has to be asked before the test closes
    // the event itself.
    EXPECT_TRUE(GetHandleInformation(event, &flags)) << event;
    CloseHandle(event);
  }
}
#endif

TEST(Process, start_of_a_missing_program_fails) {
  // The failure has to come back from the start itself, not later as the exit code of a child.
  auto process = start_process(std::filesystem::current_path() / "no-such-program",
                               std::vector<std::string>{}, std::filesystem::current_path());
  EXPECT_FALSE(process);
}

// The child half of the test below: this test program started again, to hang.
TEST(ProcessChild, DISABLED_hangs_until_killed) {
  // The loop has no exit, so the parent must kill this child; waiting for it without a bound would
  // hang.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(Process, a_running_child_is_waited_for_with_a_bound_and_killed) {
  auto self = current_executable();
  ASSERT_TRUE(self) << self.error().text();
  EXPECT_TRUE(std::filesystem::is_regular_file(*self));
  // Only the start of the name is compared, which leaves room for an ending such as ".exe".
  EXPECT_TRUE(self->filename().string().starts_with("process_tests")) << self->string();

  // Both flags are needed: the filter picks the one test, and without the second gtest would skip
  // it for its DISABLED_ prefix.
  const std::vector<std::string> arguments{
      "--gtest_filter=ProcessChild.DISABLED_hangs_until_killed", "--gtest_also_run_disabled_tests"};
  auto child = start_process(*self, arguments, self->parent_path());
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_NE(child->id(), 0u);
  auto running = child->wait_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(running) << running.error().text();
  // The result has two layers: the outer one holds an error or an answer, and an empty inner
  // optional means the child was still running when the 20 ms were up.
  EXPECT_FALSE(*running);
  ASSERT_TRUE(child->kill());
  // The 60 seconds are only an upper bound; the wait returns as soon as the child is gone.
  auto ended = child->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(ended) << ended.error().text();
  ASSERT_TRUE(*ended);
  EXPECT_FALSE((*ended)->succeeded());
}

// The child half of the test below: started in a folder that holds a file "marker".
TEST(ProcessChild, DISABLED_finds_the_marker_in_its_working_folder) {
  // The relative name resolves against the child's working folder, so a wrong folder makes the
  // open fail and the exit code non-zero.
  auto marker = File::open("marker", OpenMode::read);
  EXPECT_TRUE(marker) << marker.error().text();
}

// Copies in blocks of 64 KiB until a read returns 0 bytes. The explicit close reports a late write
// error, and it comes before the program is started because Linux refuses to execute a file that
// is still open for writing.
Status copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
  VENDREL_TRY_ASSIGN(in, File::open(from, OpenMode::read));
  VENDREL_TRY_ASSIGN(out, File::open(to, OpenMode::create_new));
  std::array<std::byte, 1 << 16> block;
  for (;;) {
    VENDREL_TRY_ASSIGN(got, in.read(block));
    if (got == 0) break;
    VENDREL_TRY(out.write_all(std::span<const std::byte>(block.data(), got)));
  }
  VENDREL_TRY(out.close());
  return set_executable(to);
}

TEST(Process, a_program_deeper_than_260_characters_starts_in_its_own_folder) {
  auto self = current_executable();
  ASSERT_TRUE(self) << self.error().text();
  testing::TestFolder root;
  // Folder names made here.
  std::filesystem::path folder = root.path();
  // Each level adds a separator, "levelN-" and 50 random characters, 58 in all, so five levels
  // give 290 characters even before the root is counted.
  for (int level = 1; level <= 5; ++level)
    folder /= "level" + std::to_string(level) + "-" + random_alphanumeric(50);
  ASSERT_TRUE(create_folders(folder));
  const std::filesystem::path program = folder / self->filename();
  // Guards the premise: with a shorter path the test would pass without trying a deep one.
  ASSERT_GT(path_text(program).size(), 260u);
  ASSERT_TRUE(copy_program(*self, program));
  {
    // The inner scope destroys the File object before the child is started and opens the marker.
    auto marker = File::open(folder / "marker", OpenMode::create_new);
    ASSERT_TRUE(marker) << marker.error().text();
  }

  const std::vector<std::string> arguments{
      "--gtest_filter=ProcessChild.DISABLED_finds_the_marker_in_its_working_folder",
      "--gtest_also_run_disabled_tests"};
  auto child = start_process(program, arguments, folder);
  ASSERT_TRUE(child) << child.error().text();
  auto ended = child->wait();
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_TRUE(ended->succeeded());
}

// Milliseconds since 1970 by the system clock, the scale that wait_for_other_process compares a
// program's start time with; a steady clock has no such fixed origin.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(Process, another_program_is_waited_for_by_its_number_until_it_ends) {
  auto self = current_executable();
  ASSERT_TRUE(self) << self.error().text();
  // Taken before the start, and after_start once it has returned, so the child's creation time
  // lies between the two.
  const std::int64_t before_start = wall_ms();
  const std::vector<std::string> arguments{
      "--gtest_filter=ProcessChild.DISABLED_hangs_until_killed", "--gtest_also_run_disabled_tests"};
  auto child = start_process(*self, arguments, self->parent_path());
  ASSERT_TRUE(child) << child.error().text();
  const std::int64_t after_start = wall_ms();

  struct Case {
    const char* name;
    std::uint64_t id;
    std::int64_t started_before_ms;
    bool ended;
  };
  // A program created later than started_before_ms counts as a different one that was given the
  // same number. The last case sets that bound a minute before the child was started, so the
  // answer is "ended" although the child is still running.
  for (const Case& c : {
           Case{"a program that runs", child->id(), after_start, false},
           Case{"this program", current_process_id(), after_start, false},
           // The number names a program started after the one that wrote it down.
           Case{"a number given again", child->id(), before_start - 60000, true},
       }) {
    SCOPED_TRACE(c.name);
    auto ended = wait_for_other_process(c.id, c.started_before_ms, std::chrono::milliseconds(20));
    ASSERT_TRUE(ended) << ended.error().text();
    EXPECT_EQ(*ended, c.ended);
  }

  // Ended but not yet waited for by its parent: gone all the same.
  ASSERT_TRUE(child->kill());
  // This runs before child->wait(), so the ended child is still held by its parent and the number
  // may still be known to the system.
  auto ended = wait_for_other_process(child->id(), after_start, std::chrono::seconds(60));
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_TRUE(*ended);
  const std::uint64_t id = child->id();
  ASSERT_TRUE(child->wait());
  // With a limit of 0 the call can only report the present state, so the ended child must be
  // recognised without any waiting.
  auto gone = wait_for_other_process(id, after_start, std::chrono::milliseconds(0));
  ASSERT_TRUE(gone) << gone.error().text();
  EXPECT_TRUE(*gone);
}

}  // namespace
}  // namespace vendrel::platform
