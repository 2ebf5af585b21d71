/*
 * Checks the strict JSON reader against two record types, Leaf and Tree, whose rule tables tie
 * JSON keys to members and say which may be absent. The tests hand a text, a rule and a target to
 * read, read_in_place or read_list, then compare the filled target or the error text. Offsets in
 * expected messages are zero-based byte positions in the input, so editing an input means
 * recounting them. Both Tree rules share one field table, so a change there reaches most tests.
 */
#include "json/strict_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace vendrel {
namespace {

// Used in a list and in a map, where it may come as an array of its values: `["c",3]` gives name
// "c" and count 3.
struct Leaf {
  std::string name;
  std::uint32_t count = 0;
};

struct Tree {
  std::uint64_t size = 0;
  bool open = false;
  // Starts as text so that a null, which must end as nullopt, can be told from a member nobody
  // wrote.
  std::optional<std::string> note = "unset";
  std::string checked;
  std::vector<Leaf> leaves;
  std::map<std::string, Leaf> named;
  std::vector<std::string> tags;
  // Filled only under keeping_tree_rule, as pairs of key and raw JSON text.
  std::vector<std::pair<std::string, std::string>> others;
};

// Takes the place of a member in the table: the reader hands it the decoded text, and a failing
// Status ends the reading with its own words, without a field name added. The assignment copies,
// so the view need not outlive the call.
Status set_checked(Tree& tree, std::string_view text) {
  if (text == "bad") return fail("refused by the setter");
  tree.checked = text;
  return {};
}

// Order matters as well as names: the array form is read by position, so swapping these entries
// would send the "b" of `["b",2]` to count.
constexpr json::FieldRule leaf_fields[] = {json::field<&Leaf::name>("name"),
                                           json::field<&Leaf::count>("count")};
constexpr json::RecordRule leaf_rule =
    json::record<Leaf>("a Leaf", leaf_fields, json::Form::compact);

// Only `size` lacks Presence::optional, so `{}` fails naming it. `others` has no entry, as it
// collects the keys that this table does not list.
constexpr json::FieldRule tree_fields[] = {
    json::field<&Tree::size>("size"),
    json::field<&Tree::open>("open", json::Presence::optional),
    json::field<&Tree::note>("note", json::Presence::optional),
    json::field<&set_checked>("checked", json::Presence::optional),
    json::field<&Tree::leaves>("leaves", leaf_rule, json::Presence::optional),
    json::field<&Tree::named>("named", leaf_rule, json::Presence::optional),
    json::field<&Tree::tags>("tags", json::Presence::optional),
};
constexpr json::RecordRule tree_rule = json::record<Tree>("a Tree", tree_fields);
// Differs from tree_rule only for unlisted keys, which are skipped there but stored here and
// refused when repeated.
constexpr json::RecordRule keeping_tree_rule =
    json::keeping_other_keys<&Tree::others>(json::record<Tree>("a Tree", tree_fields));

TEST(StrictReader, fills_every_kind_of_field_from_its_table) {
  Tree tree;
  auto read = json::read(R"({"size":18446744073709551615,"open":true,"note":null,"checked":"ok",
      "leaves":[{"name":"a","count":1},["b",4294967295]],"named":{"x":["c",3]},"tags":["t","\u00e4",""],"skip":[{"a":1}]})",
                         tree_rule, tree);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(tree.size, 18446744073709551615ULL);
  EXPECT_TRUE(tree.open);
  EXPECT_EQ(tree.note, std::nullopt);
  EXPECT_EQ(tree.checked, "ok");
  ASSERT_EQ(tree.leaves.size(), 2u);
  EXPECT_EQ(tree.leaves[1].name, "b");
  EXPECT_EQ(tree.leaves[1].count, 4294967295u);
  EXPECT_EQ(tree.named.at("x").count, 3u);
  EXPECT_EQ(tree.tags, (std::vector<std::string>{"t", "\xC3\xA4", ""}));
  EXPECT_TRUE(tree.others.empty());
}

// A fault in a leaf's field names that field, `count`, and not the list around it; 4294967296 is
// 2^32, one more than count can hold. Syntax faults carry an offset instead: in `{"size":1} {}`
// the object fills bytes 0 to 9 and the space byte 10, so the stray brace is at 11.
TEST(StrictReader, refuses_what_breaks_the_rules_with_named_errors) {
  const struct {
    // An empty message means the text must read. The case that has one repeats an unlisted key,
    // which tree_rule allows; a repeated map key is refused, its 100 letters cut to 64 and an
    // ellipsis.
    std::string text, message;
  } cases[] = {
      {R"({})", "missing field `size`"},
      {R"({"size":1,"size":2})", "duplicate field `size`"},
      {R"({"size":1,"open":1})", "invalid type for field `open`: expected a boolean"},
      {R"({"size":1,"note":5})", "invalid type for field `note`: expected a string or null"},
      {R"({"size":"1"})", "invalid type for field `size`: expected an unsigned 64-bit integer"},
      {R"({"size":-2})", "invalid value for field `size`: -2 is negative"},
      {R"({"size":-2.5})", "invalid value for field `size`: negative number"},
      {R"({"size":1.5})",
       "invalid type for field `size`: expected an unsigned 64-bit integer, found a "
       "floating-point number"},
      {R"({"size":1,"leaves":[["a",4294967296]]})",
       "invalid value for field `count`: 4294967296 is out of range for an unsigned 32-bit "
       "integer"},
      {R"({"size":1,"leaves":[["a"]]})", "missing field `count`"},
      {R"({"size":1,"leaves":[["a",1,2]]})", "invalid length 3, expected a Leaf with 2 values"},
      {R"({"size":1,"leaves":[5]})", "invalid type: expected a Leaf as an object or an array"},
      {R"({"size":1,"leaves":{}})", "invalid type for field `leaves`: expected an array"},
      {R"({"size":1,"named":{"x":["a",1],"x":["b",2]}})", "duplicate field `x`"},
      {R"({"size":1,"named":{"\udc00":["a",1]}})",
       "invalid value for field `named`: not well-formed UTF-8"},
      {R"({"size":1,"checked":"\udc00"})",
       "invalid value for field `checked`: not well-formed UTF-8"},
      {R"({"size":1,"checked":"bad"})", "refused by the setter"},
      {R"({"size":1,"tags":"t"})", "invalid type for field `tags`: expected an array of strings"},
      {R"({"size":1,"tags":{}})", "invalid type for field `tags`: expected an array of strings"},
      {R"({"size":1,"tags":["t",1]})",
       "invalid type for field `tags`: expected an array of strings"},
      {R"({"size":1,"tags":[null]})",
       "invalid type for field `tags`: expected an array of strings"},
      {R"({"size":1,"tags":[["t"]]})",
       "invalid type for field `tags`: expected an array of strings"},
      {R"({"size":1,"tags":[true]})",
       "invalid type for field `tags`: expected an array of strings"},
      {R"({"size":1,"tags":["\udc00"]})", "invalid value for field `tags`: not well-formed UTF-8"},
      // After a long stretch without escapes, in the string that holds the first one, and in
      // one after it.
      {R"({"size":1,"tags":[")" + std::string(100, 'a') + R"(\udc00"]})",
       "invalid value for field `tags`: not well-formed UTF-8"},
      {R"({"size":1,"note":")" + std::string(100, 'a') + R"(\n","tags":["\udc00"]})",
       "invalid value for field `tags`: not well-formed UTF-8"},
      {R"([1])", "invalid type: expected a Tree as an object"},
      {R"({"size":1} {})", "The document root must not be followed by other values. (offset 11)"},
      {"{\"size\":1,\"x\":\"\xC3\"}", "Invalid encoding in string. (offset 15)"},
      {std::string("{\"size\":1}\0", 11),
       "The document root must not be followed by other values. (offset 10)"},
      // A key from outside is quoted only in part.
      {R"({"size":1,")" + std::string(100, 'k') + R"(":1,")" + std::string(100, 'k') + R"(":2})",
       ""},
      {R"({"named":{")" + std::string(100, 'n') + R"(":["a",1],")" + std::string(100, 'n') +
           R"(":["a",1]},"size":1})",
       "duplicate field `" + std::string(64, 'n') + "\xE2\x80\xA6`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    Tree tree;
    auto read = json::read(c.text, tree_rule, tree);
    if (c.message.empty()) {
      EXPECT_TRUE(read) << read.error().text();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), c.message);
    }
  }
}

// Every control byte and DEL, raw and escaped, in a string value, in a key and between tokens,
// at every position relative to a 16-byte boundary (the reader scans strings a block at a time):
// taken exactly as a byte-by-byte reader of strict JSON takes it.
TEST(StrictReader, control_bytes_stand_only_escaped_in_strings_and_as_white_space_outside) {
  // The 32 control bytes and DEL, 33 in all. The space is not among them, so white_space below
  // need not name it.
  std::vector<unsigned char> bytes;
  for (unsigned b = 0; b < 0x20; ++b) bytes.push_back(static_cast<unsigned char>(b));
  bytes.push_back(0x7F);
  const auto white_space = [](unsigned char b) { return b == '\t' || b == '\n' || b == '\r'; };

  enum class Place { value, value_after_non_ascii, key, between, before_root, after_root };
  const struct {
    Place place;
    std::string_view name;
    std::string_view refusal;  // for a byte other than NUL; the offset is appended
  } places[] = {
      {Place::value, "in a value", "Invalid escape character in string."},
      {Place::value_after_non_ascii, "in a value after non-ASCII text",
       "Invalid escape character in string."},
      {Place::key, "in a key", "Invalid escape character in string."},
      {Place::between, "between members", "Missing a name for object member."},
      {Place::before_root, "before the root", "Invalid value."},
      {Place::after_root, "after the root",
       "The document root must not be followed by other values."},
  };
  enum class Route { copy, in_place };
  for (const auto& place : places) {
    const bool in_value =
        place.place == Place::value || place.place == Place::value_after_non_ascii;
    const bool in_string = in_value || place.place == Place::key;
    for (unsigned char b : bytes) {
      // Forty consecutive positions put the byte at each offset of a 16-byte block at least twice.
      // Outside strings no padding is used, so one round is enough.
      for (std::size_t pad = 0; pad < (in_string ? 40u : 1u); ++pad) {
        const std::string text(pad, 'p');
        const std::string raw(1, static_cast<char>(b));
        std::string json;
        switch (place.place) {
          case Place::value:
            json = R"({"size":1,"checked":")" + text + raw + text + R"("})";
            break;
          case Place::value_after_non_ascii:
            json = "{\"size\":1,\"checked\":\"\xC3\xA9" + text + raw + text + "\"}";
            break;
          case Place::key:
            json = R"({"size":1,")" + text + raw + text + R"(":1})";
            break;
          case Place::between:
            json = R"({"size":1,)" + raw + R"("checked":"x"})";
            break;
          case Place::before_root:
            json = raw + R"({"size":1})";
            break;
          case Place::after_root:
            json = R"({"size":1})" + raw;
            break;
        }
        // The tested byte occurs once in the text, so the search finds the offset the error must
        // give: in a plain value with a pad of 5 that is 21 + 5 = 26.
        const std::size_t offset = in_string ? json.find(raw, 11) : json.find(raw);
        // Strings take DEL raw but nothing below 0x20; outside them tab, line feed and carriage
        // return pass and DEL does not.
        const bool accepted = in_string ? b == 0x7F : white_space(b);
        std::string message;
        if (!accepted) {
          // NUL ends the text for the reader: a string left open, or nothing after the root.
          if (b == 0 && in_string) {
            message = "Missing a closing quotation mark in string.";
          } else if (b == 0 && place.place == Place::between) {
            message = "Missing a name for object member.";
          } else if (b == 0 && place.place == Place::before_root) {
            message = "The document is empty.";
          } else {
            message = std::string(place.refusal);
          }
          message += " (offset " + std::to_string(offset) + ")";
        }
        for (Route route : {Route::copy, Route::in_place}) {
          SCOPED_TRACE(std::string(place.name) + ", byte " + std::to_string(b) + ", after " +
                       std::to_string(pad) + (route == Route::copy ? ", copied" : ", in place"));
          Tree tree;
          // read_in_place writes into the text it is given, so it gets a copy of its own and
          // `json` stays as built.
          std::string in_place = json;
          auto read = route == Route::copy ? json::read(json, tree_rule, tree)
                                           : json::read_in_place(in_place, tree_rule, tree);
          if (accepted) {
            ASSERT_TRUE(read) << read.error().text();
            // A key holding DEL matches no rule and is skipped, so only values leave something to
            // compare.
            if (in_value) {
              EXPECT_EQ(tree.checked,
                        (place.place == Place::value ? "" : "\xC3\xA9") + text + raw + text);
            }
          } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text(), message);
          }
        }
      }
    }
  }

  // Escaped, each of them is text like any other, as a value and as a key.
  for (unsigned char b : bytes) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", b);
    const std::string text(20, 'p');
    for (std::string_view form : {"upper", "lower"}) {
      std::string code = escape;
      if (form == "lower") std::transform(code.begin(), code.end(), code.begin(), ::tolower);
      SCOPED_TRACE(code);
      Tree tree;
      auto read = json::read(
          R"({"size":1,"checked":")" + text + code + text + R"(",")" + text + code + R"(":1})",
          tree_rule, tree);
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(tree.checked, text + std::string(1, static_cast<char>(b)) + text);
    }
  }
  const struct {
    std::string_view escape, byte;
  } short_escapes[] = {{"\\b", "\b"}, {"\\f", "\f"}, {"\\n", "\n"}, {"\\r", "\r"}, {"\\t", "\t"}};
  for (const auto& e : short_escapes) {
    SCOPED_TRACE(e.escape);
    Tree tree;
    auto read =
        json::read(R"({"size":1,"checked":")" + std::string(e.escape) + R"("})", tree_rule, tree);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(tree.checked, e.byte);
  }

  // The first wrong byte decides, whatever follows it.
  const struct {
    // Texts holding a NUL are built with their length, since a plain literal would be cut there.
    // The opening quote of the value ends at byte 20, so after 30 letters the first wrong byte is
    // at 21 + 30 = 51. In the last text the broken sequence starts at 21, before the control byte
    // at 22, and so decides the error.
    std::string text, message;
  } firsts[] = {
      {"{\"size\":1,\"checked\":\"" + std::string(30, 'p') + "\x1A\x1F\"}",
       "Invalid escape character in string. (offset 51)"},
      {"{\"size\":1,\"checked\":\"" + std::string(30, 'p') + "\x1E\t\"}",
       "Invalid escape character in string. (offset 51)"},
      {"{\"size\":1,\"checked\":\"" + std::string(30, 'p') + "\t\x1E\"}",
       "Invalid escape character in string. (offset 51)"},
      {std::string("{\"size\":1}\x1B\0", 12),
       "The document root must not be followed by other values. (offset 10)"},
      {std::string("{\"size\":1}\0\x1B", 12),
       "The document root must not be followed by other values. (offset 10)"},
      {std::string("{\"size\":1,\"checked\":\"x\x1C\0\"}", 26),
       "Invalid escape character in string. (offset 22)"},
      {"{\"size\":1,\"checked\":\"\xC3\x1D\"}", "Invalid encoding in string. (offset 21)"},
  };
  for (const auto& c : firsts) {
    SCOPED_TRACE(c.text);
    Tree tree;
    auto read = json::read(c.text, tree_rule, tree);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), c.message);
  }
}

TEST(StrictReader, kept_keys_come_back_as_their_text_and_only_once) {
  Tree tree;
  const std::string text =
      "{\"a\": {\"x\": [1, 2.50, \"\\u00e9\"]},\n  \"size\": 3, \"b\" :\t-0.0 , \"c\":\"s\\\"\","
      "\"d\":null,\"e\":[],\"f\":true}";
  auto read = json::read(text, keeping_tree_rule, tree);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(tree.size, 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", R"({"x": [1, 2.50, "\u00e9"]})"},
      {"b", "-0.0"},
      {"c", R"("s\"")"},
      {"d", "null"},
      {"e", "[]"},
      {"f", "true"}};
  EXPECT_EQ(tree.others, expected);

  Tree twice;
  auto duplicate = json::read(R"({"size":1,"z":1,"y":[],"z":{}})", keeping_tree_rule, twice);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text(), "duplicate field `z`");
}

struct Expecting {
  std::vector<Leaf> leaves;
};

constexpr json::FieldRule few_fields[] = {
    json::field<&Expecting::leaves>("leaves", leaf_rule).expecting(1000, 2)};
constexpr json::FieldRule many_fields[] = {
    json::field<&Expecting::leaves>("leaves", leaf_rule).expecting(1, 1000000)};
constexpr json::RecordRule few = json::record<Expecting>("an Expecting", few_fields);
constexpr json::RecordRule many = json::record<Expecting>("an Expecting", many_fields);

// Room made for fewer elements, or far more, than the list holds changes nothing of what is read,
// and room far beyond it is given back.
TEST(StrictReader, a_list_expecting_elements_reads_whole_whatever_it_expected) {
  // The JSON itself takes 52 bytes; the thousand blanks make the text far longer without adding an
  // element.
  const std::string text =
      R"({"leaves":[["a",1],["b",2],["c",3],["d",4],["e",5]]})" + std::string(1000, ' ');
  for (const json::RecordRule* rule : {&few, &many}) {
    Expecting read;
    ASSERT_TRUE(json::read(text, *rule, read));
    ASSERT_EQ(read.leaves.size(), 5u);
    EXPECT_EQ(read.leaves[4].name, "e");
    // Ten is twice the five elements read, so a vector still holding the room of a far too large
    // expectation fails here.
    EXPECT_LE(read.leaves.capacity(), 10u);
  }
}

TEST(StrictReader, reads_a_list_of_records_at_the_root) {
  std::vector<Leaf> leaves;
  ASSERT_TRUE(json::read_list(R"([{"name":"a","count":1},["b",2]])", leaf_rule, leaves));
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[1].name, "b");
  for (std::string_view text : {R"({"name":"a","count":1})", R"("a")", "3"}) {
    SCOPED_TRACE(text);
    std::vector<Leaf> none;
    auto read = json::read_list(text, leaf_rule, none);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "invalid type: expected an array");
  }
}

TEST(StrictReader, nesting_of_any_depth_costs_no_stack) {
  const std::size_t depth = 1'000'000;
  const std::string open(depth, '['), close(depth, ']');
  // A type fault met early wins over brackets left open: the bare brackets fail at the root, where
  // a Tree must be an object. In the last case the first bracket is the list, the second a Leaf as
  // an array, and the third stands where its name should. `{"size":1,"skip":` is 17 bytes, so the
  // brace that comes instead of a value is at 17 + 1000000.
  const struct {
    std::string text;
    std::string message;  // empty: reads
  } cases[] = {
      {open, "invalid type: expected a Tree as an object"},
      {std::string(depth, '{'), "Missing a name for object member. (offset 1)"},
      {R"({"size":1,"skip":)" + open + close + "}", ""},
      {R"({"size":1,"skip":)" + open + "}", "Invalid value. (offset 1000017)"},
      {R"({"size":1,"leaves":)" + open + close + "}",
       "invalid type for field `name`: expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Tree tree;
    auto read = json::read(c.text, tree_rule, tree);
    if (c.message.empty()) {
      EXPECT_TRUE(read) << read.error().text();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), c.message);
    }
    std::vector<Leaf> leaves;
    EXPECT_FALSE(json::read_list(open, leaf_rule, leaves));
  }
  Tree kept;
  auto read = json::read(R"({"size":1,"deep":)" + open + close + "}", keeping_tree_rule, kept);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(kept.others.size(), 1u);
  // A kept deep value costs its whole text, here two million brackets.
  EXPECT_EQ(kept.others[0].second, open + close);
}

// The first reading stops at a value nested 64 levels deep, and the text is read again from its
// start: the record, the list and the text must then be as they were, strings before the deep
// value (whose closing quotes the first reading overwrote) and escapes after it alike.
TEST(StrictReader, reads_alike_however_deep_the_text_nests) {
  // The root object adds a level, so 63 brackets nest 64 deep; in the list further down two levels
  // surround them and 62 are enough.
  for (std::size_t depth : {1, 62, 63, 64, 65, 300}) {
    SCOPED_TRACE(depth);
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    // Brackets and the escaped quote inside strings must not pass for structure. What precedes the
    // deep value is read twice once the limit is met, so leftovers of the first reading would show
    // as a second leaf or a duplicate `size`.
    const std::string text = R"({"size":7,"note":"a]b","leaves":[["x",1]],"named":{"n":["y",2]},)"
                             R"("tags":["}"],"skip":)" +
                             deep + R"(,"checked":"\u00e4\"]"})";
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(in_place);
      Tree tree;
      // A second reading that began from a new Tree would lose this and leave false.
      tree.open = true;  // not in the text: stays
      std::string copy = text;
      auto read =
          in_place ? json::read_in_place(copy, tree_rule, tree) : json::read(text, tree_rule, tree);
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(tree.size, 7u);
      EXPECT_TRUE(tree.open);
      EXPECT_EQ(tree.note, "a]b");
      ASSERT_EQ(tree.leaves.size(), 1u);
      EXPECT_EQ(tree.leaves[0].name, "x");
      ASSERT_EQ(tree.named.size(), 1u);
      EXPECT_EQ(tree.named.at("n").count, 2u);
      EXPECT_EQ(tree.tags, std::vector<std::string>{"}"});
      EXPECT_EQ(tree.checked, "\xC3\xA4\"]");
    }
    Tree kept;
    auto read = json::read(R"({"size":1,"a":"x","deep":)" + deep + "}", keeping_tree_rule, kept);
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(kept.others.size(), 2u);
    EXPECT_EQ(kept.others[1].second, deep);

    // Reading appends: the element already here and two records make three. Starting again must
    // therefore drop what the first reading added and nothing else.
    std::vector<Leaf> leaves(1);
    auto listed = json::read_list(R"([["a",1],{"name":"b","count":2,"skip":)" + deep + "}]",
                                  leaf_rule, leaves);
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[2].name, "b");

    // These faults stand after the deep value, so when the text is read twice the second reading
    // must report them, with offsets still counted from the start. The brace after the comma is at
    // 18 + 2 * depth, which is 146 for a depth of 64.
    const struct {
      std::string text, message;
    } faults[] = {
        {R"({"size":1,"skip":)" + deep + R"(,"size":2})", "duplicate field `size`"},
        {R"({"size":1,"skip":)" + deep + R"(,"leaves":[["x"]]})", "missing field `count`"},
        {R"({"size":1,"skip":)" + deep + ",}",
         "Missing a name for object member. (offset " + std::to_string(18 + 2 * depth) + ")"},
        {R"({"size":1,"skip":)" + deep + R"(,"note":"\udc00"})",
         "invalid value for field `note`: not well-formed UTF-8"},
    };
    for (const auto& fault : faults) {
      SCOPED_TRACE(fault.text.substr(0, 40));
      Tree tree;
      std::string copy = fault.text;
      auto failed = json::read_in_place(copy, tree_rule, tree);
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().text(), fault.message);
    }
  }
}

// The last argument replaces the default wording: it gets the kind of fault and the key and
// returns the whole Error, so "duplicate field `size`" does not appear.
TEST(StrictReader, a_wording_of_its_own_names_the_faults) {
  auto wording = [](const json::Fault& fault) {
    return Error(std::string(fault.problem == json::Problem::duplicate ? "twice: " : "other: ") +
                 std::string(fault.key));
  };
  Tree tree;
  auto read = json::read(R"({"size":1,"size":1})", tree_rule, tree, wording);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "twice: size");
}

}  // namespace
}  // namespace vendrel
