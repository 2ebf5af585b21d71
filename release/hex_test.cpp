/*
 * Checks both directions of the hex conversion and the strict digest form, including the exact
 * error texts.
 */
#include "release/hex.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

TEST(Hex, encodes_lower_case_and_decodes_either_case) {
  // The explicit length is needed because the first byte is NUL, which would otherwise end the
  // text at once.
  EXPECT_EQ(hex_encode(std::string_view("\x00\x7f\xab\xff", 4)), "007fabff");
  auto decoded = hex_decode("007FabFF");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, std::string("\x00\x7f\xab\xff", 4));
  EXPECT_EQ(hex_decode("").value(), "");
}

TEST(Hex, refuses_odd_length_and_foreign_characters_with_the_decoders_message) {
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"abc", "Odd number of hexadecimal digits"},
      {"0g", "Invalid hexadecimal character at offset 1"},
      {"zz00", "Invalid hexadecimal character at offset 0"},
      {"00 1", "Invalid hexadecimal character at offset 2"},
  };
  // The offset names the first bad character: in "0g" the high digit is fine, so 1 is reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = hex_decode(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(), c.message);
  }
}

TEST(Hex, lower_hex_digest_form_is_exact) {
  std::string digest(64, 'a');
  EXPECT_TRUE(is_lower_hex(digest, 64));
  EXPECT_FALSE(is_lower_hex(digest.substr(1), 64));
  // Upper case is refused here although hex_decode takes it.
  digest[3] = 'A';
  EXPECT_FALSE(is_lower_hex(digest, 64));
  for (int byte = 0; byte < 256; ++byte) {
    char c = static_cast<char>(byte);
    bool hex_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // is_lower_hex reads eight characters at a time: 0, 5 and 7 fall in the first group, 8 opens
    // the second and 63 closes the last.
    for (std::size_t at : {0, 5, 7, 8, 63}) {
      std::string text(64, '7');
      text[at] = c;
      ASSERT_EQ(is_lower_hex(text, 64), hex_digit) << byte << " at " << at;
    }
  }
  EXPECT_TRUE(is_lower_hex("0123456789abcdef", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcdeg", 16));
}

}  // namespace
}  // namespace vendrel
