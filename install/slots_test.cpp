/*
 * Checks the slot name rule, the exact JSON text, what parsing accepts and refuses, and loading
 * from disk with its size cap. The name and parsing tests run tables of cases, with the failing
 * input shown through SCOPED_TRACE. The file tests share a fixture that uses a fresh folder as the
 * store and can write raw text to installed.json, so they can also load content that save_slots
 * would not produce.
 */
#include "install/slots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/test_folder.h"

namespace vendrel {
namespace {

TEST(Slots, slot_name_rule) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The names ending in "_f" and "-f" have the right prefix and 6 + 16 = 22 bytes, so they get as
  // far as the character loop. "Build-" and "built-" also have 22 bytes but stop at the prefix.
  const Case cases[] = {
      {"build-0123456789abcdef", true},
      {"build-ABCDEFGHIJKLMNOP", true},
      {"build-aB3dE5gH7jK9mN1p", true},
      {"build-0123456789abcde", false},    // 21 bytes
      {"build-0123456789abcdefg", false},  // 23 bytes
      {"build-0123456789abcd_f", false},
      {"build-0123456789abcd-f", false},
      {"build-0123456789abc\xc3\xa9", false},  // non-ASCII among the 16
      {"Build-0123456789abcdef", false},
      {"built-0123456789abcdef", false},
      {"", false},
      {"chunks", false},
      {"installed.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_build_slot_name(c.name), c.valid);
    // The same table holds resolve_slot to the rule. Nothing here creates the folder: a valid name
    // resolves without it.
    auto resolved = resolve_slot("store", c.name);
    if (c.valid) {
      ASSERT_TRUE(resolved) << resolved.error().text();
      EXPECT_EQ(*resolved, std::filesystem::path("store") / c.name);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().text(), "Invalid build slot");
    }
  }
}

// Whole strings are compared, so a changed key order, an added space or an absent value left out
// instead of written as null fails here.
TEST(Slots, format_is_compact_in_key_order_with_nulls) {
  EXPECT_EQ(format_slots({"build-0123456789abcdef", std::nullopt, std::nullopt}),
            R"({"active":"build-0123456789abcdef","previous":null,"rejected":null})");
  EXPECT_EQ(
      format_slots({"build-0123456789abcdef", "build-ABCDEFGHIJKLMNOP", "ff00"}),
      R"({"active":"build-0123456789abcdef","previous":"build-ABCDEFGHIJKLMNOP","rejected":"ff00"})");
}

TEST(Slots, reading_cases) {
  struct Case {
    std::string text;
    std::optional<Slots> expected;  // nullopt: an error
    std::string error_part;
  };
  const std::string a = "build-0123456789abcdef";
  const std::string b = "build-ABCDEFGHIJKLMNOP";
  // Besides plain records, the accepted rows cover another key order, white space around the
  // object and an unknown key with nested values. A repeated `previous` fails even though both
  // values are null, so a key counts as seen whatever its value.
  const Case cases[] = {
      {R"({"active":"build-0123456789abcdef"})", Slots{a, std::nullopt, std::nullopt}, ""},
      {R"({"active":"build-0123456789abcdef","previous":"build-ABCDEFGHIJKLMNOP","rejected":"x"})",
       Slots{a, b, "x"}, ""},
      {R"({"rejected":null,"previous":null,"active":"build-0123456789abcdef"})",
       Slots{a, std::nullopt, std::nullopt}, ""},
      {" {\"active\":\"build-0123456789abcdef\",\"future\":[1,{\"x\":2}]} \n",
       Slots{a, std::nullopt, std::nullopt}, ""},
      {R"({"previous":"build-ABCDEFGHIJKLMNOP"})", std::nullopt, "missing field `active`"},
      {R"({"active":"build-0123456789abcdef","active":"build-ABCDEFGHIJKLMNOP"})", std::nullopt,
       "duplicate field `active`"},
      {R"({"active":"build-0123456789abcdef","previous":null,"previous":null})", std::nullopt,
       "duplicate field `previous`"},
      {R"({"active":null})", std::nullopt, "active"},
      {R"({"active":"build-0123456789abcdef","rejected":5})", std::nullopt, "rejected"},
      {R"(["build-0123456789abcdef"])", std::nullopt, "object"},
      {R"({"active":"build-0123456789abcdef"} x)", std::nullopt, ""},
      {"", std::nullopt, ""},
      {R"({"active":"build-0123456789abcdef")", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto slots = parse_slots(c.text);
    if (c.expected) {
      ASSERT_TRUE(slots) << slots.error().text();
      EXPECT_EQ(*slots, *c.expected);
    } else {
      ASSERT_FALSE(slots);
      // Only a part of the message is looked for, which pins down the reason without fixing the
      // full wording.
      EXPECT_NE(slots.error().text().find(c.error_part), std::string::npos) << slots.error().text();
    }
  }
}

class SlotsFile : public ::testing::Test {
 protected:
  void SetUp() override { store_ = temp_.path(); }
  void write(const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the test loads it.
    std::ofstream(store_ / "installed.json", std::ios::binary) << text;
  }
  testing::TestFolder temp_;
  std::filesystem::path store_;
};

TEST_F(SlotsFile, saved_record_loads_back) {
  // The absent `rejected` is written as null and has to come back as nullopt.
  Slots slots{"build-0123456789abcdef", "build-ABCDEFGHIJKLMNOP", std::nullopt};
  ASSERT_TRUE(save_slots(slots, store_));
  auto loaded = load_slots(store_);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, slots);
}

TEST_F(SlotsFile, size_cap_is_4096_bytes) {
  const std::string head = R"({"active":"build-0123456789abcdef","pad":")";
  const std::string tail = "\"}";
  // The unknown key `pad` fills the file to exactly 4096 bytes, which still loads. The next text
  // is one byte longer and just as valid as JSON, so its size alone makes it fail.
  write(head + std::string(4096 - head.size() - tail.size(), 'x') + tail);
  EXPECT_TRUE(load_slots(store_));
  write(head + std::string(4097 - head.size() - tail.size(), 'x') + tail);
  auto loaded = load_slots(store_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "Oversized file");
}

TEST_F(SlotsFile, nesting_as_deep_as_the_cap_allows_is_read_without_recursion) {
  // 4096 opening brackets are within the cap, so the parser does get them; the message shows that
  // the outermost value is refused for not being an object.
  write(std::string(max_slots_bytes, '['));
  auto deep = load_slots(store_);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "invalid type: expected the build slots as an object");
  const std::string head = R"({"active":"build-0123456789abcdef","future":)";
  // Half of the space left goes to each kind of bracket, less one byte for the closing brace. With
  // a head of 44 bytes that is (4096 - 44 - 1) / 2 = 2025 levels and a file of 4095 bytes, just
  // under the cap.
  const std::size_t depth = (max_slots_bytes - head.size() - 1) / 2;
  write(head + std::string(depth, '[') + std::string(depth, ']') + "}");
  auto kept = load_slots(store_);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->active, "build-0123456789abcdef");
}

// The folder exists and only the file is missing; the error's kind has to come through load_slots
// unchanged, not just its text.
TEST_F(SlotsFile, missing_file_is_not_found) {
  auto loaded = load_slots(store_);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().is(ErrorKind::not_found)) << loaded.error().text();
}

}  // namespace
}  // namespace vendrel
