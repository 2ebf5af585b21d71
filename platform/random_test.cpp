/*
 * Draws 2000 names of 16 characters and checks their length, alphabet and distinctness, then a
 * request for none.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <set>

namespace vendrel::platform {
namespace {

TEST(Random, alphanumeric_names_use_only_letters_and_digits) {
  std::set<std::string> seen;
  std::set<char> characters;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = random_alphanumeric(16);
    ASSERT_EQ(name.size(), 16u);
    for (char c : name) {
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << c;
      characters.insert(c);
    }
    seen.insert(name);
  }
  // With 62^16, about 4.8e28, possible names, a repeat among 2000 means a broken source, not bad
  // luck.
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(characters.size(), 62u);  // 32000 draws reach every one of the 62
  EXPECT_EQ(random_alphanumeric(0), "");
}

}  // namespace
}  // namespace vendrel::platform
