// The handler of RapidJSON's events that fills records by their rules, for the strict reader
// (strict_reader.cpp) alone. It sees the events one by one and keeps a stack of frames, one per
// record, list or map being filled; a value that no field takes is skipped by counting its
// levels. The strings come straight out of the text read in place, and keys are compared where
// they lie, the field after the last one matched first, because writers put keys in table order.
//
// A header, so that each of RapidJSON's two readers is built with it in a translation unit of
// its own: the compiler then fits its inlining to each, where one unit holding both makes either
// reader slower.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "json/rapidjson.h"
#include "json/strict_reader.h"

namespace vendrel::json::detail {

using Stream = rapidjson::GenericInsituStringStream<rapidjson::UTF8<>>;

constexpr std::uint32_t no_field = std::numeric_limits<std::uint32_t>::max();

enum class Shape : unsigned char { object, positional, list, map, texts };

struct Frame {
  // Made where it stands on the stack: one put together aside and copied there is written in
  // pieces and read back whole, which stalls on every record opened.
  Frame(const RecordRule* rule, void* target, const FieldRule* container, Shape shape,
        std::size_t kept_from = 0)
      : rule(rule), target(target), container(container), shape(shape), kept_from(kept_from) {}

  const RecordRule* rule;      // the record's rule, or a list's or map's element rule
  void* target;                // the record, list or map
  const FieldRule* container;  // a list's or map's field; for a root list, null
  Shape shape;
  std::uint32_t field = no_field;  // object: the field the next value fills
  std::uint32_t count = 0;         // positional: values seen; object: index matched last + 1
  std::uint64_t seen = 0;          // object: fields given
  void* pending = nullptr;         // map: the record under the name just read
  std::size_t kept_from;           // object that keeps other keys: its first in kept_keys_
};

class Handler {
 public:
  // Strings that end by `plain_end` are pieces of a text known to be well-formed UTF-8; the text
  // is `length` bytes long. A value nested `most_depth` levels deep stops the reading. The
  // reader reports a bracket with the stream `past_bracket` bytes past it: the recursive reader
  // 1, the iterative one 0.
  Handler(const detail::Root& root, Stream& stream, std::string_view original, Wording wording,
          const char* plain_end, std::size_t length, std::size_t most_depth,
          std::size_t past_bracket)
      : root_(root),
        stream_(stream),
        original_(original),
        wording_(wording),
        plain_end_(plain_end),
        length_(length),
        most_depth_(most_depth),
        past_bracket_(past_bracket) {
    frames_.reserve(16);
  }

  std::optional<Error> error;
  bool too_deep = false;  // stopped at a value nested most_depth levels deep

  bool Null() {
    return value([&](const FieldRule& f, const Slot& slot) {
      if (!f.nullable) return wrong_type(f);
      f.set_null(slot.record);
      return true;
    });
  }

  bool Bool(bool truth) {
    return value([&](const FieldRule& f, const Slot& slot) {
      if (f.type != Type::boolean) return wrong_type(f);
      return take(f.set_bool(slot.record, truth));
    });
  }

  bool Int(int value) {
    return value < 0 ? negative(value) : number(static_cast<std::uint64_t>(value));
  }
  bool Uint(unsigned value) { return number(value); }
  bool Int64(std::int64_t value) {
    return value < 0 ? negative(value) : number(static_cast<std::uint64_t>(value));
  }
  bool Uint64(std::uint64_t value) { return number(value); }

  bool Double(double number) {
    return value([&](const FieldRule& f, const Slot&) {
      if (f.type != Type::u32 && f.type != Type::u64) return wrong_type(f);
      if (number < 0) return stop(Problem::negative, f.key, words(f));
      if (std::floor(number) == number && number >= 18446744073709551616.0)
        return stop(Problem::out_of_range, f.key, words(f));
      return stop(Problem::fraction, f.key, words(f));
    });
  }

  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    return value([&](const FieldRule& f, const Slot& slot) {
      if (f.type != Type::string && slot.kind != Slot::to_text) return wrong_type(f);
      const std::string_view string(text, length);
      // The text was checked as a whole; this catches what an escape made of it, such as a
      // lone surrogate "\udc00".
      if (!well_formed(string)) return stop(Problem::ill_formed_text, f.key);
      return take(f.set_text(slot.record, string));
    });
  }

  bool StartObject() { return start(Shape::object); }
  bool StartArray() { return start(Shape::list); }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skip_depth_ > 0) return true;
    if (kept_pending_ && !keep_member(stream_.Tell())) return false;
    Frame& top = *top_;
    std::string_view key(text, length);
    if (top.shape == Shape::map) {
      if (!well_formed(key)) return stop(Problem::ill_formed_text, top.container->key);
      top.pending = top.container->insert(top.target, key);
      // A name given twice is refused rather than letting the last one win, so no two readers
      // of one document can disagree on what it names.
      if (!top.pending) return stop(Problem::duplicate, key);
      return true;
    }
    const std::span<const FieldRule> fields = top.rule->fields;
    const std::uint32_t n = static_cast<std::uint32_t>(fields.size());
    std::uint32_t i = top.count < n ? top.count : 0;
    for (std::uint32_t tried = 0; tried < n; ++tried, i = i + 1 < n ? i + 1 : 0) {
      if (fields[i].key != key) continue;
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (top.seen & bit) return stop(Problem::duplicate, key);
      top.seen |= bit;
      top.field = i;
      top.count = i + 1;
      return true;
    }
    top.field = no_field;
    if (top.rule->keep_other) {
      kept_keys_.push_back(key);
      // RapidJSON reads a string through a copy of the stream, so the stream still stands at
      // the key's opening quote; the member ends where the next key or the object's end begins.
      kept_start_ = stream_.Tell();
      kept_pending_ = true;
    }
    return true;
  }

  bool EndObject(rapidjson::SizeType) {
    if (skip_depth_ > 0) return end_skipped();
    if (kept_pending_ && !keep_member(bracket())) return false;
    Frame& top = *top_;
    if (top.shape == Shape::object) {
      const std::uint64_t required = top.rule->required;
      if ((top.seen & required) != required) {
        const std::uint64_t missing = required & ~top.seen;
        for (std::size_t i = 0; i < top.rule->fields.size(); ++i) {
          if (missing & (std::uint64_t{1} << i))
            return stop(Problem::missing, top.rule->fields[i].key);
        }
      }
      if (top.rule->keep_other && !unique_kept_keys(top.kept_from)) return false;
    }
    pop();
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    if (skip_depth_ > 0) return end_skipped();
    Frame& top = *top_;
    if (top.shape == Shape::positional) {
      if (top.count != top.rule->fields.size()) return wrong_count(top);
    } else if (top.shape == Shape::list && top.container && top.container->element_bytes != 0) {
      top.container->shrink(top.target);
    }
    pop();
    return true;
  }

 private:
  bool well_formed(std::string_view string) const {
    return string.data() + string.size() <= plain_end_ || is_ascii(string) || is_valid_utf8(string);
  }

  // Where the next value goes.
  struct Slot {
    // to_text: a string of a list of strings, `field` its list's field and `record` the list.
    enum Kind : unsigned char { to_field, to_element, to_text, ignored, kept } kind;
    const FieldRule* field = nullptr;
    void* record = nullptr;               // a field's record; an element's own place
    const RecordRule* element = nullptr;  // an element's rule
  };

  Slot next() {
    // The root: a record, or a list (no element rule yet: only an array will do).
    if (!top_) {
      if (root_.append) return {Slot::to_element};
      return {Slot::to_element, nullptr, root_.target, root_.rule};
    }
    Frame& top = *top_;
    switch (top.shape) {
      case Shape::object: {
        if (top.field == no_field) return {top.rule->keep_other ? Slot::kept : Slot::ignored};
        const std::uint32_t i = top.field;
        top.field = no_field;
        return {Slot::to_field, &top.rule->fields[i], top.target};
      }
      case Shape::positional: {
        const std::uint32_t i = top.count++;
        if (i >= top.rule->fields.size()) return {Slot::ignored};
        return {Slot::to_field, &top.rule->fields[i], top.target};
      }
      case Shape::list:
        return {Slot::to_element, nullptr, nullptr, top.rule};
      case Shape::map:
        return {Slot::to_element, nullptr, top.pending, top.rule};
      case Shape::texts:
        return {Slot::to_text, top.container, top.target};
    }
    return {Slot::ignored};
  }

  bool start(Shape shape) {
    if (frames_.size() + skip_depth_ >= most_depth_) {
      too_deep = true;
      return false;
    }
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    const bool array = shape == Shape::list;
    if (!top_ && root_.append) {
      if (!array) return stop(Problem::not_a_list);
      push(root_.rule, root_.target, nullptr, Shape::list);
      return true;
    }
    Slot slot = next();
    switch (slot.kind) {
      case Slot::ignored:
      case Slot::kept:
        skip_depth_ = 1;
        return true;
      case Slot::to_element:
        return open_record(*slot.element, element_target(slot), array);
      case Slot::to_text:
        return wrong_type(*slot.field);
      case Slot::to_field:
        break;
    }
    const FieldRule& f = *slot.field;
    void* member = f.open ? f.open(slot.record) : nullptr;
    switch (f.type) {
      case Type::record:
        return open_record(*f.child, member, array);
      case Type::list:
        if (!array) return wrong_type(f);
        if (f.element_bytes != 0) {
          const std::size_t rest = length_ - std::min(length_, bracket());
          f.reserve(member, std::min(rest / f.element_bytes, f.most_elements));
        }
        push(f.child, member, &f, Shape::list);
        return true;
      case Type::map:
        if (array) return wrong_type(f);
        push(f.child, member, &f, Shape::map);
        return true;
      case Type::texts:
        if (!array) return wrong_type(f);
        push(nullptr, member, &f, Shape::texts);
        return true;
      default:
        return wrong_type(f);
    }
  }

  void* element_target(const Slot& slot) {
    if (slot.record) return slot.record;  // the root record, or a map's value
    const Frame* list = top_;
    if (!list) return root_.target;
    return list->container ? list->container->append(list->target) : root_.append(list->target);
  }

  bool open_record(const RecordRule& rule, void* target, bool array) {
    if (array && rule.form != Form::compact) return not_a_record(&rule);
    push(&rule, target, nullptr, array ? Shape::positional : Shape::object, kept_keys_.size());
    return true;
  }

  void push(const RecordRule* rule, void* target, const FieldRule* container, Shape shape,
            std::size_t kept_from = 0) {
    top_ = &frames_.emplace_back(rule, target, container, shape, kept_from);
  }

  void pop() {
    frames_.pop_back();
    top_ = frames_.empty() ? nullptr : &frames_.back();
  }

  bool end_skipped() {
    --skip_depth_;
    return true;
  }

  // Where the bracket just reported stands.
  std::size_t bracket() const { return stream_.Tell() - past_bracket_; }

  // The member under the last kept key: original_[kept_start_, end) is its key, the colon, its
  // value and a comma, with white space between.
  bool keep_member(std::size_t end) {
    kept_pending_ = false;
    std::string_view json = original_.substr(kept_start_, end - kept_start_);
    std::size_t at = 1;  // past the key's opening quote
    while (at < json.size() && json[at] != '"') at += json[at] == '\\' ? 2 : 1;
    json.remove_prefix(std::min(json.find_first_not_of(" \t\r\n:", at + 1), json.size()));
    json.remove_suffix(json.size() - std::min(json.find_last_not_of(" \t\r\n,") + 1, json.size()));
    Frame& top = *top_;
    return take(top.rule->keep_other(top.target, kept_keys_.back(), json));
  }

  bool unique_kept_keys(std::size_t from) {
    std::vector<std::string_view> keys(kept_keys_.begin() + static_cast<std::ptrdiff_t>(from),
                                       kept_keys_.end());
    std::sort(keys.begin(), keys.end());
    auto twice = std::adjacent_find(keys.begin(), keys.end());
    if (twice != keys.end()) return stop(Problem::duplicate, *twice);
    kept_keys_.resize(from);
    return true;
  }

  bool number(std::uint64_t number) {
    return value([&](const FieldRule& f, const Slot& slot) {
      if (f.type != Type::u32 && f.type != Type::u64) return wrong_type(f);
      if (number > f.most) return out_of_range(f, number);
      return take(f.set_number(slot.record, number));
    });
  }

  bool negative(std::int64_t number) {
    return value([&](const FieldRule& f, const Slot&) {
      if (f.type != Type::u32 && f.type != Type::u64) return wrong_type(f);
      return stop(Problem::negative, f.key, words(f), std::to_string(number));
    });
  }

  // A value other than a record or a list: `fill(field, slot)` when a field takes it. A value
  // being skipped, ignored or kept goes nowhere, and one where a record belongs is refused.
  template <class Fill>
  bool value(Fill&& fill) {
    if (skip_depth_ > 0) return true;
    const Slot slot = next();
    switch (slot.kind) {
      case Slot::ignored:
      case Slot::kept:
        return true;
      case Slot::to_element:
        return not_a_record(slot.element);
      case Slot::to_field:
      case Slot::to_text:
        break;
    }
    return fill(*slot.field, slot);
  }

  static std::string_view words(const FieldRule& f) {
    return f.expected.empty() ? usual_words(f) : f.expected;
  }

  // The faults, out of the way of the events read without one.
  [[gnu::cold, gnu::noinline]] bool wrong_count(const Frame& top) {
    const std::span<const FieldRule> fields = top.rule->fields;
    if (top.count < fields.size()) return stop(Problem::missing, fields[top.count].key);
    Fault fault;
    fault.problem = Problem::extra_values;
    fault.record = top.rule;
    fault.count = top.count;
    return stop(fault);
  }

  [[gnu::cold, gnu::noinline]] bool out_of_range(const FieldRule& f, std::uint64_t number) {
    return stop(Problem::out_of_range, f.key, words(f), std::to_string(number));
  }

  [[gnu::cold, gnu::noinline]] bool wrong_type(const FieldRule& f) {
    if (f.type == Type::record) return not_a_record(f.child);
    return stop(Problem::wrong_type, f.key, words(f));
  }

  [[gnu::cold, gnu::noinline]] bool not_a_record(const RecordRule* rule) {
    if (!rule) return stop(Problem::not_a_list);
    Fault fault;
    fault.problem = Problem::not_a_record;
    fault.record = rule;
    return stop(fault);
  }

  bool take(Status status) {
    if (status) [[likely]]
      return true;
    return refused(std::move(status).error());
  }

  [[gnu::cold, gnu::noinline]] bool refused(Error&& refusal) {
    error = std::move(refusal);
    return false;
  }

  [[gnu::cold, gnu::noinline]] bool stop(const Fault& fault) {
    error = wording_(fault);
    return false;
  }

  [[gnu::cold, gnu::noinline]] bool stop(Problem problem, std::string_view key = {},
                                         std::string_view expected = {}, std::string detail = {}) {
    Fault fault;
    fault.problem = problem;
    fault.key = key;
    fault.expected = expected;
    fault.detail = std::move(detail);
    return stop(fault);
  }

  const detail::Root& root_;
  Stream& stream_;
  std::string_view original_;
  Wording wording_;
  const char* plain_end_;
  const std::size_t length_;
  const std::size_t most_depth_;
  const std::size_t past_bracket_;
  std::vector<Frame> frames_;
  Frame* top_ = nullptr;  // frames_.back(), or null before the root opens
  std::size_t skip_depth_ = 0;
  bool kept_pending_ = false;  // a kept member awaits its end
  std::size_t kept_start_ = 0;
  std::vector<std::string_view> kept_keys_;
};

// RapidJSON's iterative reader (strict_reader_iterative.cpp), `validate_encoding` when the text
// is not all well-formed UTF-8.
rapidjson::ParseResult read_iteratively(Stream& stream, Handler& handler, bool validate_encoding);

}  // namespace vendrel::json::detail
