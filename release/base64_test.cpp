#include "release/base64.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

TEST(Base64, round_trips_the_standard_vectors) {
  struct Case {
    std::string_view plain, encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n = 0; n < all.size(); n += 37) {
    EXPECT_EQ(base64_decode(base64_encode(all.substr(0, n))).value(), all.substr(0, n));
  }
}

TEST(Base64, refuses_anything_but_the_canonical_form) {
  struct Case {
    std::string_view text, message;
  } cases[] = {
      {"Zg=", "Invalid Base64 length 3"},
      {"Zg", "Invalid Base64 length 2"},
      {"Zm9v\n", "Invalid Base64 length 5"},
      {"Zm9\n", "Invalid Base64 character at offset 3"},
      {"Zm-v", "Invalid Base64 character at offset 2"},  // URL-safe alphabet
      {"Zm_v", "Invalid Base64 character at offset 2"},
      {"Zg==Zg==", "Invalid Base64 character at offset 2"},  // padding inside
      {"Z===", "Invalid Base64 character at offset 1"},
      {"====", "Invalid Base64 character at offset 0"},
      {"Zm9vYmFy Zg==", "Invalid Base64 length 13"},
      {"Zh==", "Non-canonical Base64 padding"},  // leftover bits set
      {"Zm9=", "Non-canonical Base64 padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(), c.message);
  }
  std::string long_text = base64_encode(std::string(300, 'v'));
  for (std::size_t at : {0, 3, 4, 7, 50, 391, 396, 399}) {
    SCOPED_TRACE(at);
    std::string broken = long_text;
    broken[at] = '!';
    auto decoded = base64_decode(broken);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(), "Invalid Base64 character at offset " + std::to_string(at));
  }
}

}  // namespace
}  // namespace vendrel
