#include "platform/path_text.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

TEST(PathText, valid_utf8_round_trips_through_a_path) {
  for (std::string_view text :
       {"", "Vendrel Game", "Spiele/Vendrel Größe", "日本/ゲーム", "emoji \xF0\x9F\x8F\x8C"}) {
    SCOPED_TRACE(text);
    const auto path = path_from_utf8(text);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path_utf8(*path), std::string(text));
    EXPECT_EQ(path_text(*path), std::string(text));
  }
}

TEST(PathText, invalid_utf8_is_refused) {
  const struct {
    std::string_view text;
    const char* why;
  } cases[] = {
      {"\xC3", "cut short"},
      {"\xC0\xAF", "overlong"},
      {"\xED\xA0\x80", "surrogate"},
      {"\xF4\x90\x80\x80", "past U+10FFFF"},
      {"a\x80z", "stray continuation byte"},
      {"\xFF", "never valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(is_valid_utf8(c.text));
    EXPECT_FALSE(path_from_utf8(c.text).has_value());
  }
}

TEST(PathText, a_path_that_is_not_unicode_has_text_but_no_exact_form) {
#ifdef _WIN32
  const std::filesystem::path path(std::wstring(L"Game") + wchar_t(0xD800));
#else
  const std::filesystem::path path(std::string("Game\xFF"));
#endif
  EXPECT_FALSE(path_utf8(path).has_value());
  EXPECT_EQ(path_text(path), "Game\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vendrel
