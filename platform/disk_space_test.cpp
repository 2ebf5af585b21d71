/*
 * Checks that free space is reported for an existing folder and for a path not yet created inside
 * it.
 */
#include "platform/disk_space.h"

#include <gtest/gtest.h>

#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

TEST(DiskSpace, a_folder_still_to_be_created_counts_on_its_parents_volume) {
  testing::TestFolder folder;
  auto existing = free_space(folder.path());
  ASSERT_TRUE(existing) << existing.error().text();
  EXPECT_GT(*existing, 0u);
  // Neither level exists, so free_space climbs two parents before it gets an answer.
  auto future = free_space(folder.path() / "Vendrel Game" / ".vendrel");
  ASSERT_TRUE(future) << future.error().text();
  EXPECT_GT(*future, 0u);
}

}  // namespace
}  // namespace vendrel::platform
