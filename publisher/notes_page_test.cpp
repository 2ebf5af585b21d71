/*
 * Round-trips the release notes history through a service folder, then feeds the reader malformed
 * files and checks the exact error text, path included.
 */
#include "publisher/notes_page.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

using testing::TestFolder;

TEST(NotesHistory, written_history_reads_back_and_none_is_empty) {
  TestFolder service;
  auto none = read_notes_history(service.path());
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());

  std::vector<NotesEntry> history;
  // The older release goes in first. Since a new version goes to the front, sequence 4 is expected
  // at index 0 below and "Erste." at index 1.
  add_notes(history, {3, {"1.0.0", "First.", "Erste."}});
  add_notes(history, {4, {"1.1.0", "More \"tees\".\n", "Mehr Abschläge."}});
  ASSERT_TRUE(write_notes_page(service.path(), history));
  auto read = read_notes_history(service.path());
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].sequence, 4u);
  EXPECT_EQ((*read)[0].notes.en, "More \"tees\".\n");
  EXPECT_EQ((*read)[1].notes.de, "Erste.");
}

TEST(NotesHistory, a_broken_history_is_an_error_not_a_crash) {
  TestFolder service;
  const auto file = service.path() / "releases" / "history.json";
  const std::string deep(1'000'000, '[');
  // In the second case the brace at offset 1 opens an entry and the next one stands where a member
  // name must, hence offset 2 in the message. The causes are compared in full, so rewording a
  // reader's message means changing them here.
  const struct {
    std::string json, cause;
  } cases[] = {
      // A reader recursing per level overflows any stack at this depth.
      {deep, "invalid type: expected a history entry as an object"},
      {deep.substr(0, 1) + std::string(1'000'000, '{'),
       "Missing a name for object member. (offset 2)"},
      {"{}", "invalid type: expected an array"},
      {"[1]", "invalid type: expected a history entry as an object"},
      {R"([{"sequence":1,"version":"1.0.0","en":""}])", "missing field `de`"},
      {R"([{"sequence":-1,"version":"1.0.0","en":"","de":""}])",
       "invalid value for field `sequence`: -1 is negative"},
      {R"([{"sequence":1,"version":"1","en":"","de":"","en":""}])", "duplicate field `en`"},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters because two of the inputs are about a million characters long.
    SCOPED_TRACE(c.json.substr(0, 60));
    service.write("releases/history.json", c.json);
    auto read = read_notes_history(service.path());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(),
              "Invalid release notes history " + path_text(file) + ": " + c.cause);
  }
}

}  // namespace
}  // namespace vendrel
