/*
 * Hands JSON texts, written out or generated, to the readers of statuses, documents and envelopes,
 * then compares the fields of the record on success or the whole error text on failure. A result
 * is asserted to have succeeded or failed before its value or its error is used. The readers judge
 * form and type alone: digests of one letter, empty notes and an empty platforms map all pass
 * here, while the length of a hash or the size of a chunk is judged later by validate_package. The
 * tests share nothing but one constant string, so their order does not matter.
 */
#include "release/records_json.h"

#include <gtest/gtest.h>

#include "release/release_test_support.h"

namespace vendrel {
namespace {

using testing::JsonForm;

// Has the form is_lower_hex(text, 64) accepts, as the package rules ask of a hash.
const std::string digest(64, 'a');

// In an object the keys may come in any order, since each value is matched by name. In an array
// the position alone decides, so 12, 3, false, 7 must follow status_fields: players, groups,
// maintenance, protocol.
TEST(RecordsJson, reads_a_status_in_both_forms_and_ignores_unknown_keys) {
  // The last text is an ordinary literal because a raw one would hold a backslash and a letter
  // instead of the tab and the line end.
  for (std::string_view text :
       {R"({"players":12,"groups":3,"maintenance":false,"protocol":7})",
        R"( {"extra":[1,{"x":null}],"protocol":7,"groups":3,"players":12,"maintenance":false} )",
        R"([12,3,false,7])", "\t[12, 3, false, 7]\r\n"}) {
    SCOPED_TRACE(text);
    auto status = read_status(text);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(status->players, 12u);
    EXPECT_EQ(status->groups, 3u);
    EXPECT_FALSE(status->maintenance);
    EXPECT_EQ(status->protocol, 7u);
  }
}

// Rewording a message in the reader breaks these cases. Offsets count bytes from 0: `[1,2,true,1]`
// fills 0 to 11, so after one skipped space the stray x is reported at 13, and a second value
// directly behind the array at 12. A number written 1.0 or 1e2 is refused for its notation,
// although its value is whole.
TEST(RecordsJson, refuses_status_records_that_break_the_rules) {
  struct Case {
    // Views keep an explicit length, which the case ending in a NUL needs: with 13 given, the NUL
    // is part of the text and is refused at offset 12. Taken as a plain C string, the text would
    // end before it and be a valid status.
    std::string_view text, message;
  } cases[] = {
      {R"({"players":1,"groups":2,"maintenance":true})", "missing field `protocol`"},
      {R"({"players":1,"groups":2,"players":3,"maintenance":true,"protocol":1})",
       "duplicate field `players`"},
      {R"([1,2,true])", "missing field `protocol`"},
      {R"([1,2,true,1,5])", "invalid length 5, expected a Status with 4 values"},
      {R"({"players":4294967296,"groups":2,"maintenance":true,"protocol":1})",
       "invalid value for field `players`: 4294967296 is out of range for an unsigned 32-bit "
       "integer"},
      {R"({"players":-1,"groups":2,"maintenance":true,"protocol":1})",
       "invalid value for field `players`: -1 is negative"},
      {R"({"players":1.0,"groups":2,"maintenance":true,"protocol":1})",
       "invalid type for field `players`: expected an unsigned 32-bit integer, found a "
       "floating-point number"},
      {R"({"players":1e2,"groups":2,"maintenance":true,"protocol":1})",
       "invalid type for field `players`: expected an unsigned 32-bit integer, found a "
       "floating-point number"},
      {R"({"players":"1","groups":2,"maintenance":true,"protocol":1})",
       "invalid type for field `players`: expected an unsigned 32-bit integer"},
      {R"({"players":1,"groups":2,"maintenance":1,"protocol":1})",
       "invalid type for field `maintenance`: expected a boolean"},
      {R"("status")", "invalid type: expected a Status as an object or an array"},
      {R"([1,2,true,1] x)", "The document root must not be followed by other values. (offset 13)"},
      {R"([1,2,true,1][])", "The document root must not be followed by other values. (offset 12)"},
      {"", "The document is empty. (offset 0)"},
      {R"({"players":1,)", "Missing a name for object member. (offset 13)"},
      {R"([1,2,true,1,])", "Invalid value. (offset 12)"},
      {R"({"players":NaN})", "Invalid value. (offset 11)"},
      {std::string_view("[1,2,true,1]\0", 13),
       "The document root must not be followed by other values. (offset 12)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto status = read_status(c.text);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), c.message);
  }
}

TEST(RecordsJson, reads_u64_extremes_and_refuses_past_them) {
  // Builds a whole document around the given sequence number. The number is passed as text because
  // one past the unsigned 64-bit range could not be held in an integer here.
  auto chunk = [](std::string size) {
    return R"({"schema":1,"sequence":)" + size +
           R"(,"protocol":1,"platforms":{},"notes":{"version":"1","en":"","de":""}})";
  };
  auto max = read_document(chunk("18446744073709551615"));
  ASSERT_TRUE(max) << max.error().text();
  EXPECT_EQ(max->sequence, 18446744073709551615ULL);
  // One more than 2^64 - 1. Unlike the 32-bit message, the expected one does not repeat the
  // number.
  auto over = read_document(chunk("18446744073709551616"));
  ASSERT_FALSE(over);
  EXPECT_EQ(
      over.error().text(),
      "invalid value for field `sequence`: number out of range for an unsigned 64-bit integer");
  // The lowest signed 64-bit value, whose positive counterpart no signed 64-bit integer holds; the
  // message must still print it in full.
  auto negative = read_document(chunk("-9223372036854775808"));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().text(),
            "invalid value for field `sequence`: -9223372036854775808 is negative");
}

TEST(RecordsJson, reads_a_document_in_object_array_and_mixed_forms_alike) {
  auto trust = ReleaseTrust::for_platform(digest, "linux-x64");
  Document document = testing::valid_document(trust, 42);
  std::string item_object = testing::item_json(document.platforms["linux-x64"].game.files[0]);
  std::string mixed = testing::document_json(document, JsonForm::array);
  for (const std::string& text : {testing::document_json(document), mixed}) {
    auto read = read_document(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->sequence, 42u);
    EXPECT_EQ(read->notes.de, "Weitere Abschläge.");
    // Refers into the result held by `read`, so it is good only within this pass of the loop.
    const Package& game = read->platforms.at("linux-x64").game;
    ASSERT_EQ(game.files.size(), 2u);
    EXPECT_EQ(game.files[1].path, "data/levels.pak");
    EXPECT_EQ(game.files[1].chunks.size(), 2u);
    // The rest of 3000000 bytes after a first chunk of 2097152, the largest decoded size the
    // package rules allow: 902848.
    EXPECT_EQ(game.files[1].chunks[1].size, 3000000u - 2097152u);
    EXPECT_TRUE(game.files[0].executable);
  }
}

// Errors name only the innermost field, whatever encloses it. The platforms map is no record, so
// it has no array form and `[]` is refused there.
TEST(RecordsJson, document_rules_hold_at_every_depth) {
  const std::string chunk_ok = R"({"hash":"h","size":1,"wire":"w","bytes":1})";
  // Puts one item into an otherwise valid document that mixes object and array forms. The text
  // before the item is 111 bytes long, and `{"path":"` adds 9, so a fault in the first byte of the
  // path is reported at offset 120. Changing this prefix moves the offsets expected below.
  auto with_item = [](const std::string& item) {
    return R"({"schema":1,"sequence":1,"protocol":1,"platforms":{"linux-x64":{"game":{"version":"1.0.0","entry":"e","files":[)" +
           item + R"(]},"launcher":["1.0.0","l",[]]}},"notes":["1","en","de"]})";
  };
  struct Case {
    std::string text, message;
  } cases[] = {
      {R"({"schema":1,"sequence":1,"protocol":1,"platforms":{}})", "missing field `notes`"},
      {R"({"schema":1,"sequence":1,"protocol":1,"platforms":{},"notes":{"version":"1","en":""}})",
       "missing field `de`"},
      {R"({"schema":4294967296,"sequence":1,"protocol":1,"platforms":{},"notes":["1","",""]})",
       "invalid value for field `schema`: 4294967296 is out of range for an unsigned 32-bit "
       "integer"},
      {R"({"schema":1,"sequence":1,"protocol":1,"platforms":[],"notes":["1","",""]})",
       "invalid type for field `platforms`: expected an object"},
      {R"({"schema":1,"sequence":1,"protocol":1,"platforms":{"a":[["1.0.0","e",[]],["1.0.0","l",[]],{}]},"notes":["1","",""]})",
       "invalid length 3, expected an Artifacts record with 2 values"},
      {R"({"schema":1,"sequence":1,"protocol":1,"platforms":{"a":["1.0.0","e"]},"notes":["1","",""]})",
       "invalid type: expected a Package as an object or an array"},
      {R"({"schema":1,"sequence":1,"protocol":1,"platforms":{"a":[["1.0.0","e",[]],["1.0.0","l",[]]],"a":[["1.0.0","e",[]],["1.0.0","l",[]]]},"notes":["1","",""]})",
       "duplicate field `a`"},
      {with_item(R"(["p",1,"h",true,[)" + chunk_ok + "]]"), ""},
      {with_item(R"(["p",1,"h",true,[["h",1,"w"]]])"), "missing field `bytes`"},
      {with_item(R"(["p",1,"h",true,[{"hash":"h","size":1,"wire":"w","bytes":-3}]])"),
       "invalid value for field `bytes`: -3 is negative"},
      {with_item(R"({"path":"p","size":1,"hash":"h","executable":true,"chunks":[],"path":"q"})"),
       "duplicate field `path`"},
      {with_item(R"({"path":"p","size":1,"hash":"h","executable":"yes","chunks":[]})"),
       "invalid type for field `executable`: expected a boolean"},
      {with_item(R"({"path":"p","size":1,"hash":"h","executable":true,"chunks":{}})"),
       "invalid type for field `chunks`: expected an array"},
      {with_item(R"({"path":"\udc00","size":1,"hash":"h","executable":true,"chunks":[]})"),
       "invalid value for field `path`: not well-formed UTF-8"},
      {with_item(R"({"path":"\ud800","size":1,"hash":"h","executable":true,"chunks":[]})"),
       "The surrogate pair in string is invalid. (offset 120)"},
      {with_item("{\"path\":\"\xC3\",\"size\":1}"), "Invalid encoding in string. (offset 120)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = read_document(c.text);
    // An empty message marks a text that must be read successfully.
    if (c.message.empty()) {
      EXPECT_TRUE(document) << document.error().text();
    } else {
      ASSERT_FALSE(document);
      EXPECT_EQ(document.error().text(), c.message);
    }
  }
}

// The strings come back as Base64 text, padding included, and are not decoded: even "a" and "b",
// which no Base64 encoder yields, are accepted.
TEST(RecordsJson, envelope_keeps_its_strings_and_ignores_extra_keys) {
  auto envelope = read_envelope(R"({"note":"x","signed":"c2lnbmVk","signature":"AA=="})");
  ASSERT_TRUE(envelope) << envelope.error().text();
  EXPECT_EQ(envelope->signed_document, "c2lnbmVk");
  EXPECT_EQ(envelope->signature, "AA==");
  auto array = read_envelope(R"(["a","b"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->signature, "b");
  auto missing = read_envelope(R"({"signed":"a"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "missing field `signature`");
}

// The first bracket opens the record as an array, and the second stands where its first value
// belongs. The type error found there is expected, not a complaint about the missing closing
// brackets.
TEST(RecordsJson, survives_hostile_nesting) {
  std::string deep(1000000, '[');
  auto status = read_status(deep);
  ASSERT_FALSE(status);
  auto envelope = read_envelope(deep);
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error().text(), "invalid type for field `signed`: expected a string");
  // A copy, since reading in place may overwrite its buffer and `deep` is read again below.
  std::string text = deep;
  auto in_place = read_envelope_in_place(text);
  ASSERT_FALSE(in_place);
  auto document = read_document(deep);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().text(),
            "invalid type for field `schema`: expected an unsigned 32-bit integer");
  // Three numbers fill schema, sequence and protocol. Of the brackets after "a", the first opens
  // the Artifacts record, the second its game package, and the third stands where that package's
  // version should be.
  auto objects = read_document("[1,1,1,{\"a\":" + deep);
  ASSERT_FALSE(objects);
  EXPECT_EQ(objects.error().text(), "invalid type for field `version`: expected a string");
  std::string closed = std::string(100000, '[') + std::string(100000, ']');
  auto wrong = read_status(closed);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(),
            "invalid type for field `players`: expected an unsigned 32-bit integer");
  // Here the nesting belongs to an unknown key, so no type error ends the reading early: all
  // 200,000 levels must be passed over and closed before the status is accepted. A reader that
  // called itself once per level could run out of stack.
  std::string ignored = R"({"players":1,"groups":2,"maintenance":false,"protocol":3,"x":)" +
                        std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_TRUE(read_status(ignored));
}

}  // namespace
}  // namespace vendrel
