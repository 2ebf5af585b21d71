// The bytes the publisher writes for the service: the signed document (its signature covers
// these exact bytes, and every launcher since the first reads them), the envelope, the status
// and the notes history. Each expectation was taken from the writer that published the first
// releases.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "publisher/notes_page.h"
#include "release/records_json.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

// Pins the exact text the JSON writers produce by comparing it with literals. One sample document
// is written in both record forms, and its expected text is assembled from the package strings
// below, so a change to the sample must be made in those strings too. The envelope, the status and
// the notes history are checked on their own, the history also by reading it back.
Document sample_document() {
  Document document;
  document.schema = 1;
  document.sequence = std::numeric_limits<std::uint64_t>::max();
  document.protocol = 7;
  // The chunk sizes add up to the file's size, 65536 + 4464 = 70000. The second item covers an
  // empty file without chunks, and a path with characters that need escaping.
  Package game{"1.2.3-rc.1",
               "bin/Vendrel",
               {Item{"bin/Vendrel",
                     70000,
                     "h1",
                     true,
                     {Chunk{"c1", 65536, "w1", 40000}, Chunk{"c2", 4464, "w2", 4000}}},
                Item{"data/ä \"q\"\\\n.txt", 0, "h2", false, {}}}};
  Package launcher{"2.0.0", "VendrelLauncher", {}};
  // Stored before linux-x64 but expected after it: platforms are written in key order, not in the
  // order they were added.
  document.platforms["windows-x64"] = Artifacts{game, launcher};
  document.platforms["linux-x64"] = Artifacts{launcher, game};
  document.notes = Notes{"1.2.3-rc.1", "New\tgreens\x01", "Neue Gr\xC3\xBCns"};
  return document;
}

// The path stands in an ordinary literal because a raw one would leave \xC3\xA4 as text instead of
// the two UTF-8 bytes, which the writer must pass through unescaped.
const std::string game_object =
    R"({"version":"1.2.3-rc.1","entry":"bin/Vendrel","files":[)"
    R"({"path":"bin/Vendrel","size":70000,"hash":"h1","executable":true,"chunks":[)"
    R"({"hash":"c1","size":65536,"wire":"w1","bytes":40000},)"
    R"({"hash":"c2","size":4464,"wire":"w2","bytes":4000}]},)"
    "{\"path\":\"data/\xC3\xA4 \\\"q\\\"\\\\\\n.txt\",\"size\":0,\"hash\":\"h2\","
    R"("executable":false,"chunks":[]}]})";
// In the compact form items and chunks become arrays, so position alone tells their fields apart;
// the package's own keys stay.
const std::string game_compact =
    R"({"version":"1.2.3-rc.1","entry":"bin/Vendrel","files":[)"
    R"(["bin/Vendrel",70000,"h1",true,[["c1",65536,"w1",40000],["c2",4464,"w2",4000]]],)"
    "[\"data/\xC3\xA4 \\\"q\\\"\\\\\\n.txt\",0,\"h2\",false,[]]]}";
// Without files this text is the same in both forms, so document_text only needs the game's text
// passed in.
const std::string launcher_package = R"({"version":"2.0.0","entry":"VendrelLauncher","files":[]})";

std::string document_text(const std::string& game) {
  return R"({"schema":1,"sequence":18446744073709551615,"protocol":7,"platforms":{)"
         R"("linux-x64":{"game":)" +
         launcher_package + R"(,"launcher":)" + game + R"(},"windows-x64":{"game":)" + game +
         R"(,"launcher":)" + launcher_package +
         "}},\"notes\":{\"version\":\"1.2.3-rc.1\",\"en\":\"New\\tgreens\\u0001\","
         "\"de\":\"Neue Gr\xC3\xBCns\"}}";
}

TEST(WrittenJson, the_document_keeps_its_bytes_in_both_forms) {
  EXPECT_EQ(write_document(sample_document(), json::Form::object), document_text(game_object));
  EXPECT_EQ(write_document(sample_document(), json::Form::compact), document_text(game_compact));
  // Empty fields are still written, never left out.
  EXPECT_EQ(write_document(Document{}, json::Form::compact),
            R"({"schema":0,"sequence":0,"protocol":0,"platforms":{},)"
            R"("notes":{"version":"","en":"","de":""}})");
}

TEST(WrittenJson, envelope_and_status_keep_their_bytes) {
  EXPECT_EQ(write_envelope("eyJh/+==", "c2ln"), R"({"signed":"eyJh/+==","signature":"c2ln"})");
  EXPECT_EQ(write_status(ServiceStatus{4294967295u, 3, true, 2}),
            R"({"players":4294967295,"groups":3,"maintenance":true,"protocol":2})");
  EXPECT_EQ(write_status(ServiceStatus{}),
            R"({"players":0,"groups":0,"maintenance":false,"protocol":0})");
}

TEST(WrittenJson, the_notes_history_keeps_its_bytes) {
  testing::TestFolder service;
  // Entries are expected in the order given, here 12 before 3.
  const std::vector<NotesEntry> history{
      {12, Notes{"1.1.0", "Line one\nLine \"two\"", "Zeile \xC3\xA4"}},
      {3, Notes{"1.0.0", "", ""}}};
  ASSERT_TRUE(write_notes_page(service.path(), history));
  EXPECT_EQ(service.read("releases/history.json"),
            "[{\"sequence\":12,\"version\":\"1.1.0\",\"en\":\"Line one\\nLine \\\"two\\\"\","
            "\"de\":\"Zeile \xC3\xA4\"},"
            R"({"sequence":3,"version":"1.0.0","en":"","de":""}])");
  auto back = read_notes_history(service.path());
  ASSERT_TRUE(back) << back.error().text();
  // Must stop the test on a mismatch, since the next line indexes the first entry.
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].notes.en, history[0].notes.en);
}

}  // namespace
}  // namespace vendrel
