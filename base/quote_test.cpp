#include "base/quote.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

TEST(QuotedValue, keeps_short_values_and_cuts_long_ones_between_characters) {
  const std::string ellipsis = "\xE2\x80\xA6";
  std::string ue64;
  for (int i = 0; i < 64; ++i) ue64 += "\xC3\xBC";  // ü, two bytes each
  const struct {
    std::string value, shown;
  } cases[] = {
      {"", ""},
      {"1.9.0", "1.9.0"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::string(64, 'a') + ellipsis},
      {std::string(5'000'000, '1'), std::string(64, '1') + ellipsis},
      // 64 two-byte characters are 128 bytes, and whole.
      {ue64, ue64},
      {ue64 + "x", ue64 + ellipsis},
      // The cut falls after the 64th character, never inside the 65th's bytes.
      {std::string(63, 'a') + "\xF0\x9F\x8F\x8C" + "\xF0\x9F\x8F\x8C",
       std::string(63, 'a') + "\xF0\x9F\x8F\x8C" + ellipsis},
      // Bytes of no sequence count one each.
      {std::string(70, '\xFF'), std::string(64, '\xFF') + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 80));
    EXPECT_EQ(quoted_value(c.value), c.shown);
  }
}

}  // namespace
}  // namespace vendrel
