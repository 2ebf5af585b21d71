// The project's one reader of JSON records, for every file and answer it reads: settings.json,
// installed.json, the release records, the self-update's records and the publisher's notes
// history. A record is declared once as a table of its keys, each with the member (or setter)
// its value goes to; json/writer.h writes the same records from the same tables:
//
//   constexpr json::FieldRule chunk_fields[] = {json::field<&Chunk::hash>("hash"),
//                                               json::field<&Chunk::size>("size"), ...};
//   constexpr json::RecordRule chunk_rule = json::record<Chunk>("a Chunk", chunk_fields);
//
// The rules, for every reader alike:
// - A listed key may appear once ("duplicate field `k`"); a required one must appear ("missing
//   field `k`"). Keys not listed are ignored, or kept with their JSON text for a record that
//   asks for them (and then they too may appear only once).
// - Values have exactly their type: an unsigned 32- or 64-bit integer (no sign, fraction or
//   exponent, within range), a boolean, a string (null too where the field allows it), a record,
//   a list of records, a list of strings, or a map from names to records (each name once).
// - A record may also be given as an array of its values in table order, where its rule says so.
// - The text is well-formed UTF-8 (also what escapes make of a string), and nothing but white
//   space follows the value. Malformed JSON fails with RapidJSON's own message and the offset.
// Nesting costs little stack at any depth: RapidJSON's recursive event reader reads a text that
// nests at most 64 levels deep, and one that nests deeper is read again from its start by its
// iterative reader, which costs no stack at all. Either feeds a handler that keeps one frame per
// record being filled and counts the levels of a value it skips.
//
// Every function may be called from any thread; nothing is shared between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vendrel::json {

enum class Type : unsigned char { u32, u64, boolean, string, record, list, map, texts };
enum class Presence : unsigned char { required, optional };
// A record as an object only, or also in the compact form: an array of its values in table
// order. Writing, the compact form writes the records of a list so where their rule reads them
// so (json/writer.h).
enum class Form : unsigned char { object, compact };

// Identifies a record type, so that a table of one record's fields cannot be used for another.
template <class T>
inline constexpr char record_type_tag = 0;

struct RecordRule;

// One key of a record. Made only by field() below, from a typed member pointer or setter: the
// pointers here are their erased forms, called with the record type they were made for.
struct FieldRule {
  std::string_view key;
  Type type = Type::string;
  Presence presence = Presence::required;
  bool nullable = false;              // a string that may be null
  std::string_view expected;          // the type as an error names it; empty: the usual words
  const RecordRule* child = nullptr;  // a record field's rule, or a list's or map's element rule
  const char* record_type = nullptr;  // record_type_tag of the record holding the field
  Status (*set_number)(void* record, std::uint64_t value) = nullptr;
  Status (*set_bool)(void* record, bool value) = nullptr;
  Status (*set_text)(void* record, std::string_view value) = nullptr;
  void (*set_null)(void* record) = nullptr;
  // The member that holds a record, a list or a map; for a list of strings, set_text appends
  // to it.
  void* (*open)(void* record) = nullptr;
  void* (*append)(void* list) = nullptr;                     // a new element at the list's end
  void (*reserve)(void* list, std::size_t count) = nullptr;  // room for `count` elements
  void (*shrink)(void* list) = nullptr;  // gives back room far beyond the elements
  // A list of records each at least `element_bytes` of text long, of which at most
  // `most_elements` are of use: see expecting().
  std::size_t element_bytes = 0;
  std::size_t most_elements = 0;
  // A new value under `name`, or nullptr when the map holds the name already.
  void* (*insert)(void* map, std::string_view name) = nullptr;
  // The largest number a number field takes; a larger one is out of range.
  std::uint64_t most = UINT64_MAX;
  // A number kept in a signed member: written as what it holds, even below zero.
  bool signed_number = false;
  // An optional number left out of what is written while it is 0.
  bool zero_left_out = false;
  // The getters below are set: the field is a member, not a setter.
  bool readable_back = false;

  // What writing reads, with the record type the field was made for. A setter field has none
  // of these and cannot be written (see writable()).
  std::uint64_t (*get_number)(const void* record) = nullptr;
  bool (*get_bool)(const void* record) = nullptr;
  // The text; `room` holds it where the member is not text itself (a path, an enum).
  std::string_view (*get_text)(const void* record, std::string& room) = nullptr;
  bool (*is_null)(const void* record) = nullptr;      // a nullable string that holds none
  const void* (*view)(const void* record) = nullptr;  // what `open` opens, read-only
  std::size_t (*count)(const void* list) = nullptr;   // a list's elements, or its texts
  const void* (*element)(const void* list, std::size_t index) = nullptr;
  std::string_view (*text_at)(const void* list, std::size_t index) = nullptr;
  // Calls visit(context, name, value) for each of a map's entries, in the map's order.
  void (*each)(const void* map, void* context,
               void (*visit)(void* context, std::string_view name, const void* value)) = nullptr;

  // The same list, its room made when it opens for as many elements as the rest of the text can
  // hold at `bytes` each, up to `most`: a long list then grows without being moved again and
  // again. A list with more elements than that still reads whole; one with far fewer gives the
  // room back when it ends, so that many short lists never hold more than one list's room.
  constexpr FieldRule expecting(std::size_t bytes, std::size_t most) const {
    if (type != Type::list || bytes == 0) throw "only a list expects elements";
    FieldRule copy = *this;
    copy.element_bytes = bytes;
    copy.most_elements = most;
    return copy;
  }

  // The same field, its type named `words` in errors ("Expected true or false for german").
  constexpr FieldRule described_as(std::string_view words) const {
    FieldRule copy = *this;
    copy.expected = words;
    return copy;
  }

  // The same optional number, written only when it is not 0 (a reader that never knew the key
  // reads the record as ever).
  constexpr FieldRule left_out_when_zero() const {
    if ((type != Type::u32 && type != Type::u64) || presence != Presence::optional)
      throw "only an optional number is left out";
    FieldRule copy = *this;
    copy.zero_left_out = true;
    return copy;
  }
};

struct RecordRule {
  std::string_view name;  // "a Chunk", as in "expected a Chunk as an object or an array"
  std::span<const FieldRule> fields;
  Form form = Form::object;
  const char* record_type = nullptr;
  std::uint64_t required = 0;  // bit i: fields[i] must appear
  // Members under keys the table does not list, as key and JSON text exactly as they stand in
  // the input, in input order; when null they are ignored.
  Status (*keep_other)(void* record, std::string_view key, std::string_view json) = nullptr;
  // The members keep_other kept, for writing them back.
  const std::vector<std::pair<std::string, std::string>>* (*kept)(const void* record) = nullptr;
  // Every field, and every field of the records below, can be written.
  bool writable = true;
};

namespace detail {

template <class>
struct member_of;
template <class Record, class Member>
struct member_of<Member Record::*> {
  using record = Record;
  using type = Member;
};

template <class>
struct setter_of;
template <class Record, class Value>
struct setter_of<Status (*)(Record&, Value)> {
  using record = Record;
  using type = Value;
};

template <class>
inline constexpr bool is_vector = false;
template <class E>
inline constexpr bool is_vector<std::vector<E>> = true;
template <class>
inline constexpr bool is_name_map = false;
template <class V>
inline constexpr bool is_name_map<std::map<std::string, V, std::less<>>> = true;
template <class V>
inline constexpr bool is_name_map<std::map<std::string, V>> = true;

template <class>
inline constexpr bool unsupported = false;

}  // namespace detail

// A record whose every member has an initializer or a constructor of its own, so that one made
// by default holds just what a value-initialized one holds. Specialized as true for such a
// record, a list of them makes its elements so: value-initializing first clears each whole,
// even the bytes its members' constructors leave unset, such as the room of a text kept in
// place.
template <class Record>
inline constexpr bool initialized_by_default = false;

namespace detail {

// A new element at the end of `list`.
template <class Element>
Element* append_element(std::vector<Element>& list) {
  if constexpr (initialized_by_default<Element>) {
    Element element;
    return &list.emplace_back(std::move(element));
  } else {
    return &list.emplace_back();
  }
}

}  // namespace detail

namespace detail {

// How a field reaches its member in the record: straight, or through a record member.
template <auto Member>
struct direct {
  using record = typename member_of<decltype(Member)>::record;
  using type = typename member_of<decltype(Member)>::type;
  static type& of(void* r) { return static_cast<record*>(r)->*Member; }
  static const type& of(const void* r) { return static_cast<const record*>(r)->*Member; }
};
template <auto Outer, auto Inner>
struct nested {
  using record = typename member_of<decltype(Outer)>::record;
  using type = typename member_of<decltype(Inner)>::type;
  static_assert(std::is_same_v<typename member_of<decltype(Inner)>::record,
                               typename member_of<decltype(Outer)>::type>,
                "the inner member belongs to another record");
  static type& of(void* r) { return static_cast<record*>(r)->*Outer.*Inner; }
  static const type& of(const void* r) { return static_cast<const record*>(r)->*Outer.*Inner; }
};

template <class Access>
constexpr FieldRule member_field(std::string_view key, Presence presence) {
  using Record = typename Access::record;
  using M = typename Access::type;
  FieldRule f;
  f.key = key;
  f.presence = presence;
  f.record_type = &record_type_tag<Record>;
  f.readable_back = true;
  if constexpr (std::is_same_v<M, bool>) {
    f.type = Type::boolean;
    f.set_bool = [](void* r, bool v) -> Status {
      Access::of(r) = v;
      return {};
    };
    f.get_bool = [](const void* r) { return Access::of(r); };
  } else if constexpr (std::is_same_v<M, std::uint32_t> || std::is_same_v<M, std::uint64_t> ||
                       std::is_same_v<M, std::int64_t>) {
    f.type = std::is_same_v<M, std::uint32_t> ? Type::u32 : Type::u64;
    f.most = static_cast<std::uint64_t>(std::numeric_limits<M>::max());
    f.signed_number = std::is_signed_v<M>;
    f.set_number = [](void* r, std::uint64_t v) -> Status {
      Access::of(r) = static_cast<M>(v);
      return {};
    };
    f.get_number = [](const void* r) { return static_cast<std::uint64_t>(Access::of(r)); };
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::string_view>) {
    f.type = Type::string;
    f.set_text = [](void* r, std::string_view v) -> Status {
      Access::of(r) = M(v);
      return {};
    };
    f.get_text = [](const void* r, std::string&) { return std::string_view(Access::of(r)); };
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    f.type = Type::string;
    f.nullable = true;
    f.set_text = [](void* r, std::string_view v) -> Status {
      Access::of(r).emplace(v);
      return {};
    };
    f.set_null = [](void* r) { Access::of(r).reset(); };
    f.is_null = [](const void* r) { return !Access::of(r).has_value(); };
    f.get_text = [](const void* r, std::string&) { return std::string_view(*Access::of(r)); };
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    f.type = Type::texts;
    f.open = [](void* r) -> void* { return &Access::of(r); };
    f.view = [](const void* r) -> const void* { return &Access::of(r); };
    f.set_text = [](void* list, std::string_view v) -> Status {
      static_cast<M*>(list)->emplace_back(v);
      return {};
    };
    f.count = [](const void* list) { return static_cast<const M*>(list)->size(); };
    f.text_at = [](const void* list, std::size_t i) {
      return std::string_view((*static_cast<const M*>(list))[i]);
    };
  } else if constexpr (std::is_assignable_v<M&, std::string_view> &&
                       std::is_convertible_v<const M&, std::string_view>) {
    // A text type of the record's own, such as one kept in place.
    f.type = Type::string;
    f.set_text = [](void* r, std::string_view v) -> Status {
      Access::of(r) = v;
      return {};
    };
    f.get_text = [](const void* r, std::string&) { return std::string_view(Access::of(r)); };
  } else {
    static_assert(unsupported<M>, "no JSON type for this member; use field(key, rule)");
  }
  return f;
}

}  // namespace detail

// A field stored in a member: `Member` is a pointer to a std::uint32_t, std::uint64_t,
// std::int64_t (read from 0 up), bool, std::string, std::string_view (pointing into the text read
// in place) or std::optional<std::string> (null allowed) member, a std::vector<std::string> (a
// list of strings), or a member of another text type, assigned from and read as a
// std::string_view.
//
// Or a field passed to a setter of the record's own: `Member` is then a function
// Status(Record&, T) with T one of std::uint32_t, std::uint64_t, bool, std::string_view; its
// failure stops the reading with that error, unchanged. Such a field is read only: a record
// holding one is not writable().
template <auto Member>
constexpr FieldRule field(std::string_view key, Presence presence = Presence::required) {
  if constexpr (std::is_member_object_pointer_v<decltype(Member)>) {
    return detail::member_field<detail::direct<Member>>(key, presence);
  } else {
    FieldRule f;
    f.key = key;
    f.presence = presence;
    using Record = typename detail::setter_of<decltype(Member)>::record;
    using V = typename detail::setter_of<decltype(Member)>::type;
    f.record_type = &record_type_tag<Record>;
    if constexpr (std::is_same_v<V, bool>) {
      f.type = Type::boolean;
      f.set_bool = [](void* r, bool v) { return Member(*static_cast<Record*>(r), v); };
    } else if constexpr (std::is_same_v<V, std::uint32_t> || std::is_same_v<V, std::uint64_t>) {
      f.type = std::is_same_v<V, std::uint32_t> ? Type::u32 : Type::u64;
      f.most = std::numeric_limits<V>::max();
      f.set_number = [](void* r, std::uint64_t v) {
        return Member(*static_cast<Record*>(r), static_cast<V>(v));
      };
    } else if constexpr (std::is_same_v<V, std::string_view>) {
      f.type = Type::string;
      f.set_text = [](void* r, std::string_view v) { return Member(*static_cast<Record*>(r), v); };
    } else {
      static_assert(detail::unsupported<V>, "no JSON type for this setter's value");
    }
    return f;
  }
}

// A field stored in a member of a record member, for a file that lists them flat:
// field<&NotesEntry::notes, &Notes::en>("en"). The member types are those of field<Member>.
template <auto Outer, auto Inner>
requires std::is_member_object_pointer_v<decltype(Inner)>
constexpr FieldRule field(std::string_view key, Presence presence = Presence::required) {
  return detail::member_field<detail::nested<Outer, Inner>>(key, presence);
}

// A string field kept in a member of a type of its own (a path, an enum), turned into text and
// back by `Text`:
//   static Status read(M& member, std::string_view text);  // its failure stops the reading
//   static std::string_view write(const M& member, std::string& room);  // may point into room
template <auto Member, class Text>
constexpr FieldRule field(std::string_view key, Presence presence = Presence::required) {
  using Access = detail::direct<Member>;
  FieldRule f;
  f.key = key;
  f.presence = presence;
  f.record_type = &record_type_tag<typename Access::record>;
  f.readable_back = true;
  f.type = Type::string;
  f.set_text = [](void* r, std::string_view v) { return Text::read(Access::of(r), v); };
  f.get_text = [](const void* r, std::string& room) { return Text::write(Access::of(r), room); };
  return f;
}

// A field holding records of `rule`: `Member` points to a record member (a record field), a
// std::vector of records (a list) or a std::map from std::string to records (a map).
template <auto Member>
constexpr FieldRule field(std::string_view key, const RecordRule& rule,
                          Presence presence = Presence::required) {
  using Record = typename detail::member_of<decltype(Member)>::record;
  using M = typename detail::member_of<decltype(Member)>::type;
  FieldRule f;
  f.key = key;
  f.presence = presence;
  f.child = &rule;
  f.record_type = &record_type_tag<Record>;
  f.readable_back = true;
  f.open = [](void* r) -> void* { return &(static_cast<Record*>(r)->*Member); };
  f.view = [](const void* r) -> const void* { return &(static_cast<const Record*>(r)->*Member); };
  const char* element_type = nullptr;
  if constexpr (detail::is_vector<M>) {
    using Element = typename M::value_type;
    f.type = Type::list;
    f.append = [](void* list) -> void* { return detail::append_element(*static_cast<M*>(list)); };
    f.reserve = [](void* list, std::size_t count) { static_cast<M*>(list)->reserve(count); };
    f.shrink = [](void* list) {
      M& elements = *static_cast<M*>(list);
      if (elements.capacity() / 2 > elements.size()) elements.shrink_to_fit();
    };
    f.count = [](const void* list) { return static_cast<const M*>(list)->size(); };
    f.element = [](const void* list, std::size_t i) -> const void* {
      return &(*static_cast<const M*>(list))[i];
    };
    element_type = &record_type_tag<Element>;
  } else if constexpr (detail::is_name_map<M>) {
    f.type = Type::map;
    f.insert = [](void* map, std::string_view name) -> void* {
      auto [at, inserted] = static_cast<M*>(map)->try_emplace(std::string(name));
      return inserted ? &at->second : nullptr;
    };
    f.each = [](const void* map, void* context,
                void (*visit)(void*, std::string_view, const void*)) {
      for (const auto& [name, value] : *static_cast<const M*>(map)) visit(context, name, &value);
    };
    element_type = &record_type_tag<typename M::mapped_type>;
  } else {
    f.type = Type::record;
    element_type = &record_type_tag<M>;
  }
  // Evaluated when the table is built, so a rule of another record does not compile in a
  // constant table.
  if (rule.record_type != element_type) throw "the rule is not for this member's records";
  return f;
}

namespace detail {

constexpr bool writable(const FieldRule& f) {
  return f.readable_back && (f.child == nullptr || f.child->writable);
}

}  // namespace detail

// The rule of `Record`, from the table of its fields (at most 64).
template <class Record, std::size_t N>
constexpr RecordRule record(std::string_view name, const FieldRule (&fields)[N],
                            Form form = Form::object) {
  static_assert(N <= 64, "a record has at most 64 fields");
  RecordRule rule;
  rule.name = name;
  rule.fields = fields;
  rule.form = form;
  rule.record_type = &record_type_tag<Record>;
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].record_type != rule.record_type) throw "a field of another record";
    if (fields[i].presence == Presence::required) rule.required |= std::uint64_t{1} << i;
    if (!detail::writable(fields[i])) rule.writable = false;
  }
  return rule;
}

// The same rule, keeping the members under other keys in `Member`, a
// std::vector<std::pair<std::string, std::string>> of key and JSON text.
template <auto Member>
constexpr RecordRule keeping_other_keys(RecordRule rule) {
  using Record = typename detail::member_of<decltype(Member)>::record;
  if (rule.record_type != &record_type_tag<Record>) throw "a member of another record";
  rule.keep_other = [](void* r, std::string_view key, std::string_view json) -> Status {
    (static_cast<Record*>(r)->*Member).emplace_back(std::string(key), std::string(json));
    return {};
  };
  rule.kept = [](const void* r) { return &(static_cast<const Record*>(r)->*Member); };
  return rule;
}

// What went wrong, for a Wording to put into words.
enum class Problem : unsigned char {
  syntax,           // detail: RapidJSON's message; offset
  not_a_record,     // record: the rule of the record expected
  not_a_list,       // the root list was something else
  duplicate,        // key
  missing,          // key
  wrong_type,       // key, expected
  fraction,         // key, expected: a number with a fraction or an exponent
  negative,         // key, expected, detail: the number
  out_of_range,     // key, expected, detail: the number, or empty when it is too large to show
  extra_values,     // record; count: the values given
  ill_formed_text,  // key: escapes that make ill-formed UTF-8 (such as a lone surrogate)
};

struct Fault {
  Problem problem = Problem::syntax;
  std::string_view key;       // the field's key, or the name given twice in a map
  std::string_view expected;  // the field's type in words
  const RecordRule* record = nullptr;
  std::string detail;
  std::size_t offset = 0;
  std::size_t count = 0;
};

using Wording = Error (*)(const Fault&);

// The release records' words: "duplicate field `k`", "missing field `k`", "invalid type for
// field `k`: expected a boolean", "The document is empty. (offset 0)"; keys quoted through
// quoted_value.
Error record_wording(const Fault& fault);

// The words for a type when the field names none ("an unsigned 32-bit integer", "a string or
// null", ...).
std::string_view usual_words(const FieldRule& field);

// RapidJSON's reads of aligned 16-byte blocks run up to 15 bytes past the end of the text; a
// buffer read in place keeps that much room allocated beyond its content.
inline constexpr std::size_t scan_room = 16;

namespace detail {

struct Root {
  const RecordRule* rule;
  void* target;                      // the record, or the list
  void* (*append)(void*) = nullptr;  // for a list of records
  // Puts the target back as it was before the reading, from `saved`, so that the text can be
  // read again from its start; null where it cannot.
  void (*restart)(void* target, const void* saved) = nullptr;
  const void* saved = nullptr;
};

// The root record, kept as it was before the reading for a restart when it can be copied.
template <class Record>
Root record_root(const RecordRule& rule, Record& record, std::optional<Record>& before) {
  Root root{&rule, &record};
  if constexpr (std::is_copy_constructible_v<Record> && std::is_copy_assignable_v<Record>) {
    before.emplace(record);
    root.saved = &*before;
    root.restart = [](void* target, const void* saved) {
      *static_cast<Record*>(target) = *static_cast<const Record*>(saved);
    };
  }
  return root;
}

// `text` has text.size() + scan_room bytes of capacity; it is overwritten. `original` is the
// same text untouched, for the members a rule keeps (empty when none is kept).
[[nodiscard]] Status read(std::string& text, std::string_view original, const Root& root,
                          Wording wording);

inline void reserve_scan_room(std::string& text) {
  if (text.capacity() < text.size() + scan_room) text.reserve(text.size() + scan_room);
}

inline std::string padded_copy(std::string_view text) {
  std::string copy;
  copy.reserve(text.size() + scan_room);
  copy.assign(text);
  return copy;
}

}  // namespace detail

// Reads the record of `rule` from `text` into `record` (which holds its defaults for optional
// keys). On failure `record` holds what was read so far.
template <class Record>
[[nodiscard]] Status read(std::string_view text, const RecordRule& rule, Record& record,
                          Wording wording = record_wording) {
  if (rule.record_type != &record_type_tag<Record>) return fail("the rule is for another record");
  std::string copy = detail::padded_copy(text);
  std::optional<Record> before;
  return detail::read(copy, rule.keep_other ? text : std::string_view(),
                      detail::record_root(rule, record, before), wording);
}

// The same, parsing `text` itself: no copy, and strings of the record that are
// std::string_view point into `text`. Afterwards `text` holds garbage around them.
template <class Record>
[[nodiscard]] Status read_in_place(std::string& text, const RecordRule& rule, Record& record,
                                   Wording wording = record_wording) {
  if (rule.keep_other) return read(std::string_view(text), rule, record, wording);
  if (rule.record_type != &record_type_tag<Record>) return fail("the rule is for another record");
  detail::reserve_scan_room(text);
  std::optional<Record> before;
  return detail::read(text, {}, detail::record_root(rule, record, before), wording);
}

// Reads a JSON array of records of `rule` into `list`, appending.
template <class Element>
[[nodiscard]] Status read_list(std::string_view text, const RecordRule& rule,
                               std::vector<Element>& list, Wording wording = record_wording) {
  if (rule.record_type != &record_type_tag<Element>) return fail("the rule is for other records");
  std::string copy = detail::padded_copy(text);
  const std::size_t before = list.size();
  detail::Root root{
      &rule, &list,
      [](void* l) -> void* {
        return detail::append_element(*static_cast<std::vector<Element>*>(l));
      },
      [](void* l, const void* saved) {
        auto& elements = *static_cast<std::vector<Element>*>(l);
        elements.erase(
            elements.begin() + static_cast<std::ptrdiff_t>(*static_cast<const std::size_t*>(saved)),
            elements.end());
      },
      &before};
  return detail::read(copy, rule.keep_other ? text : std::string_view(), root, wording);
}

}  // namespace vendrel::json
