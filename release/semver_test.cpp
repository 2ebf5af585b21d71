#include "release/semver.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

TEST(SemanticVersion, parses_release_pre_release_and_build) {
  auto v = parse_semantic_version("1.9.0-rc.1+build.05");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 9u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "05"}));
  for (std::string_view ok : {"0.0.0", "18446744073709551615.0.1", "1.0.0-0A.is.legal",
                              "1.0.0-x-y-z.--", "1.0.0+21AF26D3----117B344092BD",
                              "1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(parse_semantic_version(ok));
  }
}

TEST(SemanticVersion, names_the_reason_of_a_refusal) {
  struct Case {
    std::string_view text, cause;
  } cases[] = {
      {"", "empty version"},
      {"1.0", "unexpected end of text after the minor version"},
      {"1", "unexpected end of text after the major version"},
      {"1.", "unexpected end of text before the minor version"},
      {"01.0.0", "leading zero in the major version"},
      {"1.00.0", "leading zero in the minor version"},
      {"1.0.0-01", "leading zero in numeric identifier \"01\" of the pre-release"},
      {"1.0.0-", "empty identifier at the end of the pre-release"},
      {"1.0.0-a..b", "empty identifier in the pre-release at offset 8"},
      {"1.0.0+", "empty identifier at the end of the build metadata"},
      {"v1.0.0", "unexpected character 'v' at offset 0 in the major version"},
      {"1.0.0 ", "unexpected character ' ' at offset 5"},
      {"1.0.0-a_b", "unexpected character '_' at offset 7"},
      {"1.x.0", "unexpected character 'x' at offset 2 in the minor version"},
      {"18446744073709551616.0.0", "number too large in the major version"},
      {"1.0.0-\xc3\xa9", "unexpected character byte 0xc3 at offset 6 in the pre-release"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semantic_version(c.text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "Invalid version \"" + std::string(c.text) + "\"");
    ASSERT_EQ(v.error().causes().size(), 1u);
    EXPECT_EQ(v.error().causes()[0], c.cause);
  }
}

TEST(SemanticVersion, a_huge_version_makes_a_short_message) {
  const std::string huge = "1.0.0-" + std::string(5'000'000, 'a') + "_";
  auto v = parse_semantic_version(huge);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(),
            "Invalid version \"1.0.0-" + std::string(58, 'a') + "\xE2\x80\xA6\"");
  EXPECT_LT(v.error().text().size(), 200u);
}

TEST(SemanticVersion, orders_by_precedence_and_ignores_build_metadata) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.1.0",       "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(ascending[i]);
    auto a = parse_semantic_version(ascending[i]).value();
    auto b = parse_semantic_version(ascending[i + 1]).value();
    EXPECT_TRUE(compare_precedence(a, b) < 0);
    EXPECT_TRUE(compare_precedence(b, a) > 0);
  }
  auto x = parse_semantic_version("1.0.0+a").value();
  auto y = parse_semantic_version("1.0.0+b").value();
  EXPECT_TRUE(compare_precedence(x, y) == 0);
}

}  // namespace
}  // namespace vendrel
