#include "platform/read_capped.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
  auto read = read_capped(folder.path() / "settings.json", 10);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message().starts_with("Linked path: ")) << read.error().text();
}

TEST(ReadCapped, pipe_is_refused_rather_than_waited_on) {
  TestFolder folder;
  const auto pipe = folder.path() / "settings.json";
  ASSERT_EQ(std::system(("mkfifo '" + pipe.string() + "'").c_str()), 0);
  auto read = read_capped(pipe, 10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "Expected a file");
}
#endif

}  // namespace
}  // namespace vendrel
