#include "platform/lock.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"
#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

using testing::ScopedEnvironment;
using testing::TestFolder;

constexpr const char* child_path_variable = "VENDREL_LOCK_CHILD_PATH";
constexpr const char* child_expect_variable = "VENDREL_LOCK_CHILD_EXPECT";

std::filesystem::path this_test_program() {
  std::filesystem::path program(VENDREL_PLATFORM_TESTS_PROGRAM);
#ifdef _WIN32
  // The build names it by its host path; Wine shows the host's root as drive Z:.
  if (program.native().starts_with(L"/")) program = std::filesystem::path(L"Z:" + program.native());
#endif
  return program;
}

// Runs LockChild in a second process, which expects the lock at `path` to be held or free.
ProcessExit run_child(const std::filesystem::path& path, const char* expect) {
  ScopedEnvironment environment;
  environment.set(child_path_variable, path.string());
  environment.set(child_expect_variable, expect);
  const std::vector<std::string> arguments = {
      "--gtest_filter=LockChild.DISABLED_finds_the_lock_as_the_parent_left_it",
      "--gtest_also_run_disabled_tests"};
  auto child = start_process(this_test_program(), arguments, path.parent_path());
  EXPECT_TRUE(child) << child.error().text();
  if (!child) return {};
  auto exit = child->wait();
  EXPECT_TRUE(exit) << exit.error().text();
  return exit ? *exit : ProcessExit{};
}

TEST(FileLock, second_open_in_the_same_process_conflicts) {
  TestFolder folder;
  const auto path = folder.path() / ".lock";
  auto first = lock_file(path);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->held());
  auto second = lock_file(path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(ErrorKind::already_running));
  EXPECT_FALSE(second.error().message().empty());

  first->release();
  EXPECT_FALSE(first->held());
  auto third = lock_file(path);
  EXPECT_TRUE(third) << third.error().text();
}

TEST(FileLock, held_lock_keeps_another_process_out_until_released) {
  TestFolder folder;
  const auto path = folder.path() / ".lock";
  auto lock = lock_file(path);
  ASSERT_TRUE(lock) << lock.error().text();
  EXPECT_TRUE(run_child(path, "held").succeeded());
  lock->release();
  EXPECT_TRUE(run_child(path, "free").succeeded());
}

TEST(FileLock, moving_keeps_the_lock_and_existing_content_survives) {
  TestFolder folder;
  const auto path = folder.write(".lock", "left by an older launcher");
  FileLock moved;
  {
    auto lock = lock_file(path);
    ASSERT_TRUE(lock) << lock.error().text();
    moved = std::move(*lock);
  }
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(lock_file(path));
  EXPECT_EQ(folder.read(".lock"), "left by an older launcher");
}

TEST(FileLock, missing_folder_is_an_error_not_a_conflict) {
  TestFolder folder;
  auto lock = lock_file(folder.path() / "absent" / ".lock");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().is(ErrorKind::not_found)) << lock.error().text();
}

// Run only as the child of the test above.
TEST(FileLock, a_lock_released_with_its_file_leaves_the_name_to_the_next_lock_only) {
  TestFolder folder;
  const auto path = folder.path() / "apply.lock";
  auto first = lock_file(path);
  ASSERT_TRUE(first) << first.error().text();
  const bool removed = first->release_and_remove();
  EXPECT_FALSE(first->held());
#ifndef _WIN32
  EXPECT_TRUE(removed);
#endif
  // Windows without names that go at once keeps the file; either way the lock is free and
  // stands for one file again.
  EXPECT_EQ(std::filesystem::exists(path), !removed);
  auto second = lock_file(path);
  ASSERT_TRUE(second) << second.error().text();
  auto third = lock_file(path);
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().is(ErrorKind::already_running));

#ifndef _WIN32
  // A lock whose name another file has taken meanwhile removes nothing of that file (Windows
  // lets no file replace a locked one).
  const auto replacement = folder.write("replacement", "another locker's");
  std::filesystem::rename(replacement, path);
  EXPECT_FALSE(second->release_and_remove());
  EXPECT_EQ(folder.read("apply.lock"), "another locker's");
#endif
}

TEST(LockChild, DISABLED_finds_the_lock_as_the_parent_left_it) {
  const char* path = std::getenv(child_path_variable);
  const char* expect = std::getenv(child_expect_variable);
  ASSERT_NE(path, nullptr);
  ASSERT_NE(expect, nullptr);
  auto lock = lock_file(path);
  if (std::string_view(expect) == "held") {
    ASSERT_FALSE(lock);
    EXPECT_TRUE(lock.error().is(ErrorKind::already_running)) << lock.error().text();
  } else {
    EXPECT_TRUE(lock) << lock.error().text();
  }
}

}  // namespace
}  // namespace vendrel::platform
