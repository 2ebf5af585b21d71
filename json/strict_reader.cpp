#include "json/strict_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/quote.h"
#include "base/utf8.h"
#include "json/rapidjson.h"

// The handler sees RapidJSON's events one by one and keeps a stack of frames, one per record,
// list or map being filled; a value that no field takes is skipped by counting its levels. The
// strings come straight out of the text read in place, and keys are compared where they lie,
// the field after the last one matched first, because writers put keys in table order.

namespace vendrel::json {

namespace {

using Stream = rapidjson::GenericInsituStringStream<rapidjson::UTF8<>>;

constexpr std::uint32_t no_field = std::numeric_limits<std::uint32_t>::max();

enum class Shape : unsigned char { object, positional, list, map, texts };

struct Frame {
  const RecordRule* rule;      // the record's rule, or a list's or map's element rule
  void* target;                // the record, list or map
  const FieldRule* container;  // a list's or map's field; for a root list, null
  Shape shape;
  std::uint32_t field = no_field;  // object: the field the next value fills
  std::uint32_t count = 0;         // positional: values seen; object: index matched last + 1
  std::uint64_t seen = 0;          // object: fields given
  void* pending = nullptr;         // map: the record under the name just read
  std::size_t kept_from = 0;       // object that keeps other keys: its first in kept_keys_
};

#if defined(__SSE2__)
// Bytes 0x1A to 0x1F and NUL of the 16 at `p` as 0xFF.
__m128i stop_bytes(const unsigned char* p) {
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i shifted = _mm_sub_epi8(s, _mm_set1_epi8(0x1A));
  const __m128i span = _mm_set1_epi8(0x1F - 0x1A);
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(shifted, span), shifted);
  return _mm_or_si128(control, _mm_cmpeq_epi8(s, _mm_setzero_si128()));
}
#endif

// The first stop byte from `pos` on, or `length`. Sixteen bytes at a time with SSE2.
std::size_t find_stop_byte(const unsigned char* p, std::size_t pos, std::size_t length) {
#if defined(__SSE2__)
  while (pos + 16 <= length) {
    const int hits = _mm_movemask_epi8(stop_bytes(p + pos));
    if (hits != 0)
      return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    pos += 16;
  }
#endif
  for (; pos < length; ++pos) {
    if (p[pos] == 0 || (p[pos] >= 0x1A && p[pos] <= 0x1F)) return pos;
  }
  return length;
}

// What the text holds that RapidJSON must not be left to read alone: the first byte that does
// not begin well-formed UTF-8 (utf8_valid: none), and the first stop byte (the length: none), a
// NUL, where RapidJSON takes the text to end, or a byte from 0x1A to 0x1F, which RapidJSON
// 1.1.0's string scan takes for text (json/rapidjson.h). ASCII text without stop bytes, the
// usual whole of a document, is passed over once for both, sixty-four bytes at a time with
// SSE2; from the first other block on, each is looked for on its own. The same pass notes how
// far the text holds no backslash: a string that ends before then is a piece of the text as it
// stands, and well-formed when the text is.
struct TextScan {
  std::size_t invalid_utf8;
  std::size_t stop;
  std::size_t plain = 0;  // no backslash before this offset
};

TextScan scan_text(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t length = text.size();
  std::size_t pos = 0;
  std::size_t plain = 0;
#if defined(__SSE2__)
  const auto load = [&](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
  };
  const auto marks = [&](std::size_t at) {
    return _mm_or_si128(stop_bytes(p + at), load(at));  // the high bit: a byte of 0x80 or above
  };
  const __m128i backslash = _mm_set1_epi8('\\');
  const auto backslashes = [&](std::size_t at) { return _mm_cmpeq_epi8(load(at), backslash); };
  bool backslash_seen = false;
  while (pos + 64 <= length) {
    const __m128i any = _mm_or_si128(_mm_or_si128(marks(pos), marks(pos + 16)),
                                     _mm_or_si128(marks(pos + 32), marks(pos + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
    if (!backslash_seen) {
      const __m128i found =
          _mm_or_si128(_mm_or_si128(backslashes(pos), backslashes(pos + 16)),
                       _mm_or_si128(backslashes(pos + 32), backslashes(pos + 48)));
      backslash_seen = _mm_movemask_epi8(found) != 0;
      if (!backslash_seen) plain = pos + 64;
    }
    pos += 64;
  }
#endif
  TextScan scan{utf8_valid, find_stop_byte(p, pos, length), plain};
  const std::size_t invalid = find_invalid_utf8(text.substr(pos));
  if (invalid != utf8_valid) scan.invalid_utf8 = pos + invalid;
  return scan;
}

std::string quoted(std::string_view key) { return "`" + quoted_value(key) + "`"; }

class Handler {
 public:
  // Strings that end by `plain_end` are pieces of a text known to be well-formed UTF-8; the text
  // is `length` bytes long.
  Handler(const detail::Root& root, Stream& stream, std::string_view original, Wording wording,
          const char* plain_end, std::size_t length)
      : root_(root),
        stream_(stream),
        original_(original),
        wording_(wording),
        plain_end_(plain_end),
        length_(length) {
    frames_.reserve(16);
  }

  std::optional<Error> error;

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
    if (kept_pending_ && !keep_member()) return false;
    Frame& top = frames_.back();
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
    if (kept_pending_ && !keep_member()) return false;
    Frame& top = frames_.back();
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
    frames_.pop_back();
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    if (skip_depth_ > 0) return end_skipped();
    Frame& top = frames_.back();
    if (top.shape == Shape::positional) {
      const std::span<const FieldRule> fields = top.rule->fields;
      if (top.count < fields.size()) return stop(Problem::missing, fields[top.count].key);
      if (top.count > fields.size()) {
        Fault fault;
        fault.problem = Problem::extra_values;
        fault.record = top.rule;
        fault.count = top.count;
        return stop(fault);
      }
    } else if (top.shape == Shape::list && top.container && top.container->element_bytes != 0) {
      top.container->shrink(top.target);
    }
    frames_.pop_back();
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
    if (frames_.empty()) {
      if (root_.append) return {Slot::to_element};
      return {Slot::to_element, nullptr, root_.target, root_.rule};
    }
    Frame& top = frames_.back();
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
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    const bool array = shape == Shape::list;
    if (frames_.empty() && root_.append) {
      if (!array) return stop(Problem::not_a_list);
      frames_.push_back(Frame{root_.rule, root_.target, nullptr, Shape::list});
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
          const std::size_t rest = length_ - std::min(length_, stream_.Tell());
          f.reserve(member, std::min(rest / f.element_bytes, f.most_elements));
        }
        frames_.push_back(Frame{f.child, member, &f, Shape::list});
        return true;
      case Type::map:
        if (array) return wrong_type(f);
        frames_.push_back(Frame{f.child, member, &f, Shape::map});
        return true;
      case Type::texts:
        if (!array) return wrong_type(f);
        frames_.push_back(Frame{nullptr, member, &f, Shape::texts});
        return true;
      default:
        return wrong_type(f);
    }
  }

  void* element_target(const Slot& slot) {
    if (slot.record) return slot.record;  // the root record, or a map's value
    const Frame* list = frames_.empty() ? nullptr : &frames_.back();
    if (!list) return root_.target;
    return list->container ? list->container->append(list->target) : root_.append(list->target);
  }

  bool open_record(const RecordRule& rule, void* target, bool array) {
    if (array && rule.form != Form::object_or_array) return not_a_record(&rule);
    Frame frame{&rule, target, nullptr, array ? Shape::positional : Shape::object};
    frame.kept_from = kept_keys_.size();
    frames_.push_back(frame);
    return true;
  }

  bool end_skipped() {
    --skip_depth_;
    return true;
  }

  // The member under the last kept key: original_[kept_start_, Tell()) is its key, the colon,
  // its value and a comma, with white space between.
  bool keep_member() {
    kept_pending_ = false;
    std::string_view json = original_.substr(kept_start_, stream_.Tell() - kept_start_);
    std::size_t at = 1;  // past the key's opening quote
    while (at < json.size() && json[at] != '"') at += json[at] == '\\' ? 2 : 1;
    json.remove_prefix(std::min(json.find_first_not_of(" \t\r\n:", at + 1), json.size()));
    json.remove_suffix(json.size() - std::min(json.find_last_not_of(" \t\r\n,") + 1, json.size()));
    Frame& top = frames_.back();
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
      if (f.type == Type::u32) {
        if (number > std::numeric_limits<std::uint32_t>::max())
          return stop(Problem::out_of_range, f.key, words(f), std::to_string(number));
      } else if (f.type != Type::u64) {
        return wrong_type(f);
      }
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

  bool wrong_type(const FieldRule& f) {
    if (f.type == Type::record) return not_a_record(f.child);
    return stop(Problem::wrong_type, f.key, words(f));
  }

  bool not_a_record(const RecordRule* rule) {
    if (!rule) return stop(Problem::not_a_list);
    Fault fault;
    fault.problem = Problem::not_a_record;
    fault.record = rule;
    return stop(fault);
  }

  bool take(Status status) {
    if (status) return true;
    error = std::move(status).error();
    return false;
  }

  bool stop(const Fault& fault) {
    error = wording_(fault);
    return false;
  }

  bool stop(Problem problem, std::string_view key = {}, std::string_view expected = {},
            std::string detail = {}) {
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
  std::vector<Frame> frames_;
  std::size_t skip_depth_ = 0;
  bool kept_pending_ = false;  // a kept member awaits its end
  std::size_t kept_start_ = 0;
  std::vector<std::string_view> kept_keys_;
};

Error syntax_error(Wording wording, rapidjson::ParseErrorCode code, std::size_t offset) {
  Fault fault;
  fault.problem = Problem::syntax;
  fault.detail = rapidjson::GetParseError_En(code);
  fault.offset = offset;
  return wording(fault);
}

}  // namespace

std::string_view usual_words(const FieldRule& field) {
  switch (field.type) {
    case Type::u32:
      return "an unsigned 32-bit integer";
    case Type::u64:
      return "an unsigned 64-bit integer";
    case Type::boolean:
      return "a boolean";
    case Type::string:
      return field.nullable ? "a string or null" : "a string";
    case Type::list:
      return "an array";
    case Type::map:
      return "an object";
    case Type::texts:
      return "an array of strings";
    case Type::record:
      return "a record";
  }
  return {};
}

Error record_wording(const Fault& fault) {
  const std::string key = quoted(fault.key);
  const std::string expected(fault.expected);
  switch (fault.problem) {
    case Problem::syntax:
      return Error(fault.detail + " (offset " + std::to_string(fault.offset) + ")");
    case Problem::not_a_record:
      return Error("invalid type: expected " + std::string(fault.record->name) +
                   (fault.record->form == Form::object_or_array ? " as an object or an array"
                                                                : " as an object"));
    case Problem::not_a_list:
      return Error("invalid type: expected an array");
    case Problem::duplicate:
      return Error("duplicate field " + key);
    case Problem::missing:
      return Error("missing field " + key);
    case Problem::wrong_type:
      return Error("invalid type for field " + key + ": expected " + expected);
    case Problem::fraction:
      return Error("invalid type for field " + key + ": expected " + expected +
                   ", found a floating-point number");
    case Problem::negative:
      if (fault.detail.empty())
        return Error("invalid value for field " + key + ": negative number");
      return Error("invalid value for field " + key + ": " + fault.detail + " is negative");
    case Problem::out_of_range:
      if (fault.detail.empty())
        return Error("invalid value for field " + key + ": number out of range for " + expected);
      return Error("invalid value for field " + key + ": " + fault.detail +
                   " is out of range for " + expected);
    case Problem::extra_values:
      return Error("invalid length " + std::to_string(fault.count) + ", expected " +
                   std::string(fault.record->name) + " with " +
                   std::to_string(fault.record->fields.size()) + " values");
    case Problem::ill_formed_text:
      return Error("invalid value for field " + key + ": not well-formed UTF-8");
  }
  return Error("invalid JSON");
}

Status detail::read(std::string& text, std::string_view original, const Root& root,
                    Wording wording) {
  char* const data = text.data();
  const std::size_t length = text.size();
  // RapidJSON's own encoding check turns off its vector string scanning and runs several times
  // slower than one check of the whole text, so it runs only to word the failure of a text
  // that is not UTF-8.
  // RapidJSON stops at the first NUL byte; one before the end is content after the value.
  // Looked for first, because reading in place writes string terminators into the text.
  // A byte from 0x1A to 0x1F is wrong wherever it stands, in a string or out of one, and
  // RapidJSON's byte-wise reading fails on it just as on 0x01, at the same offset with the same
  // message; made 0x01, it also stops the vector string scan, and the reading never goes past
  // it to where the change could show.
  const TextScan scan = scan_text(text);
  const std::size_t invalid = scan.invalid_utf8;
  const std::size_t stop = scan.stop;
  const void* nul = nullptr;
  if (stop < length && data[stop] != '\0') {
    data[stop] = '\x01';
    nul = std::memchr(data + stop, '\0', length - stop);
  } else if (stop < length) {
    nul = data + stop;
  }
  constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag;
  Stream stream(data);
  Handler handler(root, stream, original, wording, data + (invalid == utf8_valid ? scan.plain : 0),
                  length);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result =
      invalid == utf8_valid
          ? reader.Parse<flags>(stream, handler)
          : reader.Parse<flags | rapidjson::kParseValidateEncodingFlag>(stream, handler);
  if (handler.error) return std::unexpected(std::move(*handler.error));
  if (result.IsError())
    return std::unexpected(syntax_error(wording, result.Code(), result.Offset()));
  if (nul) {
    return std::unexpected(
        syntax_error(wording, rapidjson::kParseErrorDocumentRootNotSingular,
                     static_cast<std::size_t>(static_cast<const char*>(nul) - data)));
  }
  if (invalid != utf8_valid)
    return std::unexpected(
        syntax_error(wording, rapidjson::kParseErrorStringInvalidEncoding, invalid));
  return {};
}

}  // namespace vendrel::json
