/*
 * Checks that InlineText behaves as the string it was given, whether the text sits in place or on
 * the heap. The lengths run through both cases for PathText, with room for 48 bytes, and
 * DigestText, with room for 64.
 */
#include "release/inline_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vendrel {
namespace {

// Every length a document may give keeps its text exactly, through copies, moves and
// assignment from a part of itself.
TEST(InlineText, keeps_any_text_whole_through_copies_and_moves) {
  const std::string texts[] = {"",
                               "ab",
                               std::string(63, 'f'),
                               std::string(64, '0'),
                               std::string(65, '1'),
                               std::string(300, 'x')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    PathText held = text;
    EXPECT_EQ(held, text);
    EXPECT_EQ(held.size(), text.size());
    PathText copy = held;
    PathText moved = std::move(held);
    EXPECT_EQ(copy, text);
    EXPECT_EQ(moved, text);
    // Pairs each length with each other one, so assignment also crosses between heap and in-place
    // storage both ways.
    for (const std::string& other : texts) {
      PathText assigned = other;
      assigned = copy;
      EXPECT_EQ(assigned, text);
      assigned = std::move(moved);
      EXPECT_EQ(assigned, text);
      // Refills the source emptied by the move, ready for the next pass.
      moved = assigned;
    }
    PathText part = text;
    // The source is a view into the target's own storage. For 63 characters the remaining 32 move
    // from the heap into place, so they must be copied before the heap block is freed.
    part = part.view().substr(text.size() / 2);
    EXPECT_EQ(part, text.substr(text.size() / 2));
    DigestText digest_form = text;
    EXPECT_EQ(digest_form, text);
  }
}

TEST(InlineText, compares_and_joins_as_its_text) {
  const DigestText digest = std::string(64, 'a');
  EXPECT_EQ(digest + ".part", std::string(64, 'a') + ".part");
  EXPECT_EQ("chunks/" + digest, "chunks/" + std::string(64, 'a'));
  EXPECT_EQ((std::filesystem::path("chunks") / digest).filename().string(), std::string(64, 'a'));
  EXPECT_LT(DigestText("ab"), DigestText("b"));
  EXPECT_LT(DigestText("ab"), std::string("b"));
  EXPECT_NE(digest, DigestText(std::string(64, 'b')));
}

}  // namespace
}  // namespace vendrel
