/*
 * Compares the writer's output with exact literals, using field tables and rules that tie small
 * structs to their JSON keys. sample() fills a record of mixed fields, and the first test writes
 * it in both forms. A changed copy then goes out as text, back through the reader and out again,
 * so both directions are checked against the same table. The second test covers indentation and
 * bare lists.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace vendrel {
namespace {

enum class Colour : unsigned char { green, sand };

struct ColourText {
  // Unknown text is refused before the assignment, so colour keeps its old value on failure.
  static Status read(Colour& colour, std::string_view text) {
    if (text != "green" && text != "sand") return fail("unknown colour");
    colour = text == "green" ? Colour::green : Colour::sand;
    return {};
  }
  // The string parameter goes unused: both results are literals, so the returned view outlives the
  // call.
  static std::string_view write(Colour colour, std::string&) {
    return colour == Colour::green ? "green" : "sand";
  }
};

struct Hole {
  std::string name;
  std::uint32_t par = 0;
};

struct Place {
  std::string town;
};

struct Course {
  std::int64_t since = 0;
  std::uint64_t visits = 0;
  bool open = false;
  std::optional<std::string> note;
  Colour colour = Colour::green;
  Place place;
  std::vector<Hole> holes;
  std::map<std::string, Hole> named;
  std::vector<std::string> tags;
  std::vector<std::pair<std::string, std::string>> others;
};

// This order is also the order of values in the array form: Tee with par 3 becomes ["Tee",3].
constexpr json::FieldRule hole_fields[] = {json::field<&Hole::name>("name"),
                                           json::field<&Hole::par>("par")};
constexpr json::RecordRule hole_rule =
    json::record<Hole>("a Hole", hole_fields, json::Form::compact);

// The town entry reaches through place, so its key stands beside the others and not in a nested
// object.
constexpr json::FieldRule course_fields[] = {
    json::field<&Course::since>("since"),
    json::field<&Course::visits>("visits", json::Presence::optional).left_out_when_zero(),
    json::field<&Course::open>("open"),
    json::field<&Course::note>("note"),
    json::field<&Course::colour, ColourText>("colour"),
    json::field<&Course::place, &Place::town>("town"),
    json::field<&Course::holes>("holes", hole_rule),
    json::field<&Course::named>("named", hole_rule),
    json::field<&Course::tags>("tags"),
};
constexpr json::RecordRule course_rule = json::keeping_other_keys<&Course::others>(
    json::record<Course>("a Course", course_fields, json::Form::compact));

// With visits left at 0 and note empty, the expected text lacks the first and has null for the
// second. The named entries go in as b, a and come out as a, b. The kept open says false while the
// field is true, so the text shows which one was written.
Course sample() {
  Course course;
  course.since = -5;
  course.open = true;
  course.colour = Colour::sand;
  course.place.town = "Vendrel \"Nord\"\x01";
  course.holes = {{"Tee", 3}, {"Pond", 4}};
  course.named = {{"b", {"Bunker", 5}}, {"a", {"Ace", 2}}};
  course.tags = {"x", ""};
  course.others = {{"later", "[1, {\"k\": 2}]"}, {"open", "false"}};
  return course;
}

// Every kind of field, in both forms: only the records of a list become arrays, a kept key
// under a listed one is not written twice, and a number marked so is left out at 0.
TEST(JsonWriter, writes_every_kind_of_field_in_table_order) {
  const std::string head =
      R"({"since":-5,"open":true,"note":null,"colour":"sand","town":"Vendrel \"Nord\"\u0001",)";
  // The spaces inside later come from the kept text, which is copied as it stands.
  const std::string tail =
      R"(,"named":{"a":{"name":"Ace","par":2},"b":{"name":"Bunker","par":5}},"tags":["x",""],)"
      R"("later":[1, {"k": 2}]})";
  EXPECT_EQ(json::write<course_rule>(sample()),
            head + R"("holes":[{"name":"Tee","par":3},{"name":"Pond","par":4}])" + tail);
  EXPECT_EQ(json::write<course_rule>(sample(), json::Form::compact),
            head + R"("holes":[["Tee",3],["Pond",4]])" + tail);

  Course counted = sample();
  counted.since = 1798000000123;  // a negative one is refused when read
  counted.visits = 7;
  counted.note = "n";
  counted.others.clear();
  const std::string written = json::write<course_rule>(counted);
  EXPECT_NE(written.find(R"({"since":1798000000123,"visits":7,"open":true,"note":"n",)"),
            std::string::npos)
      << written;
  Course back;
  ASSERT_TRUE(json::read(written, course_rule, back));
  EXPECT_EQ(back.since, counted.since);
  EXPECT_EQ(back.visits, 7u);
  EXPECT_EQ(back.place.town, counted.place.town);
  EXPECT_EQ(back.colour, Colour::sand);
  // Writing again also covers what is not compared singly above, such as holes and named.
  EXPECT_EQ(json::write<course_rule>(back), written);
}

TEST(JsonWriter, indents_by_two_spaces_and_writes_lists_of_records) {
  const Hole hole{"Tee", 3};
  EXPECT_EQ(json::write<hole_rule>(hole, json::Form::object, json::Spacing::indented),
            "{\n  \"name\": \"Tee\",\n  \"par\": 3\n}");
  const std::vector<Hole> holes{{"Tee", 3}, {"Pond", 4}};
  EXPECT_EQ(json::write_list<hole_rule>(holes),
            R"([{"name":"Tee","par":3},{"name":"Pond","par":4}])");
  EXPECT_EQ(json::write_list<hole_rule>(holes, json::Form::compact), R"([["Tee",3],["Pond",4]])");
  // The vector type is spelled out because Element cannot be deduced from bare braces.
  EXPECT_EQ(json::write_list<hole_rule>(std::vector<Hole>{}), "[]");
}

}  // namespace
}  // namespace vendrel
