/*
 * Moves valid and ill-formed sequences through an ASCII text and checks the offset reported for
 * each.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

TEST(Utf8, finds_the_first_ill_formed_byte_wherever_the_blocks_fall) {
  const struct {
    std::string sequence;
    bool valid;
  } sequences[] = {
      {"\xC3\xA9", true},          {"\xE2\x80\xA6", true},
      {"\xF0\x9F\x8F\x8C", true},  {"\xFF", false},
      {"\xC0\xAF", false},         {"\xED\xA0\x80", false},  // surrogate
      {"\xF4\x90\x80\x80", false}, {"\x80", false},
  };
  for (const auto& s : sequences) {
    // Offsets 0 to 139 span two whole 64-byte blocks and part of a third.
    for (std::size_t at = 0; at < 140; ++at) {
      SCOPED_TRACE(std::to_string(at) + ": " + s.sequence);
      const std::string text = std::string(at, 'a') + s.sequence + std::string(70, 'b');
      EXPECT_EQ(find_invalid_utf8(text), s.valid ? utf8_valid : at);
      EXPECT_FALSE(is_ascii(text));
      // These prefixes have every length from 0 to 139, so the loops for the shorter tails run
      // too.
      EXPECT_TRUE(is_ascii(text.substr(0, at)));
    }
  }
}

}  // namespace
}  // namespace vendrel
