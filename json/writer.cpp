/*
 * Turns records into JSON text by walking their rule tables, reaching the data only through
 * untyped pointers and the accessors in the rules. The entry points pick an indenting or a plain
 * RapidJSON writer, wrap it in an Out and start at a record or a list; from there record, value
 * and list call one another down the nested rules. The pointer passed in must therefore be of the
 * type its rule was made for, as nothing here can check it.
 */
#include "json/writer.h"

#include <algorithm>

#include "json/rapidjson.h"

namespace vendrel::json::detail {
namespace {

// The type RapidJSON is told a kept value has; it decides only the indentation around it.
rapidjson::Type raw_type(std::string_view json) {
  // The first character settles the type. Empty text counts as null, and what is left, digits or a
  // minus sign as in `-0.0`, as a number.
  switch (json.empty() ? 'n' : json.front()) {
    case '{':
      return rapidjson::kObjectType;
    case '[':
      return rapidjson::kArrayType;
    case '"':
      return rapidjson::kStringType;
    case 't':
      return rapidjson::kTrueType;
    case 'f':
      return rapidjson::kFalseType;
    case 'n':
      return rapidjson::kNullType;
    default:
      return rapidjson::kNumberType;
  }
}

// A record as an object, or as an array of its values (the compact form of a list's records).
enum class Shape : unsigned char { object, array };

template <class Writer>
class Out {
 public:
  Out(Writer& writer, Form form) : writer_(writer), form_(form) {}

  void record(const RecordRule& rule, const void* record, Shape shape) {
    // In an array a value is known by its position alone, so zeros are written even where
    // zero_left_out is set: dropping the 0 of `["a",0,"b"]` would move "b" into its place. Kept
    // members have no position and are left out.
    const bool as_array = shape == Shape::array;
    as_array ? writer_.StartArray() : writer_.StartObject();
    for (const FieldRule& field : rule.fields) {
      if (!as_array) {
        if (field.zero_left_out && field.get_number(record) == 0) continue;
        key(field.key);
      }
      value(field, record);
    }
    if (!as_array && rule.kept) {
      for (const auto& [name, json] : *rule.kept(record)) {
        // Only the reader fills them; a listed key there would be written twice.
        const auto listed = [&](const FieldRule& field) { return field.key == name; };
        if (std::ranges::any_of(rule.fields, listed)) continue;
        key(name);
        // As it stood: re-indenting a value nested thousands of levels deep would multiply its
        // size.
        writer_.RawValue(json.data(), json.size(), raw_type(json));
      }
    }
    as_array ? writer_.EndArray() : writer_.EndObject();
  }

  void list(const RecordRule& rule, const void* list, std::size_t count,
            const void* (*element)(const void*, std::size_t)) {
    // Both the caller's form and the rule must be compact; otherwise the elements are objects.
    const Shape shape =
        form_ == Form::compact && rule.form == Form::compact ? Shape::array : Shape::object;
    writer_.StartArray();
    for (std::size_t i = 0; i < count; ++i) record(rule, element(list, i), shape);
    writer_.EndArray();
  }

 private:
  void key(std::string_view name) { writer_.Key(name.data(), name.size()); }
  void text(std::string_view value) { writer_.String(value.data(), value.size()); }

  void value(const FieldRule& field, const void* record) {
    switch (field.type) {
      case Type::u32:
      case Type::u64: {
        const std::uint64_t number = field.get_number(record);
        // The accessor returns signed numbers as their 64-bit pattern, so 18446744073709551615 is
        // written as -1.
        field.signed_number ? writer_.Int64(static_cast<std::int64_t>(number))
                            : writer_.Uint64(number);
        break;
      }
      case Type::boolean:
        writer_.Bool(field.get_bool(record));
        break;
      case Type::string:
        // Fields that cannot be null have no is_null, so it is tested before the call.
        if (field.is_null && field.is_null(record))
          writer_.Null();
        else
          text(field.get_text(record, room_));
        break;
      case Type::texts: {
        const void* texts = field.view(record);
        writer_.StartArray();
        for (std::size_t i = 0, n = field.count(texts); i < n; ++i) text(field.text_at(texts, i));
        writer_.EndArray();
        break;
      }
      case Type::record:
        // Only a list's elements may be arrays; a nested record, like a map's values, is an object
        // even in compact form. The parameter hides the method's name, hence `this->`.
        this->record(*field.child, field.view(record), Shape::object);
        break;
      case Type::list: {
        const void* elements = field.view(record);
        list(*field.child, elements, field.count(elements), field.element);
        break;
      }
      case Type::map: {
        // The callback captures nothing and gets its state through the context pointer. `visit`
        // lives only in this block, so the pointer must not be kept after `each` returns.
        struct Visit {
          Out* out;
          const RecordRule* rule;
        } visit{this, field.child};
        writer_.StartObject();
        field.each(field.view(record), &visit,
                   [](void* context, std::string_view name, const void* value) {
                     const Visit& at = *static_cast<const Visit*>(context);
                     at.out->key(name);
                     at.out->record(*at.rule, value, Shape::object);
                   });
        writer_.EndObject();
        break;
      }
    }
  }

  Writer& writer_;
  Form form_;
  // Lent to get_text. The text it returns is written out before the next call can reuse this
  // string.
  std::string room_;
};

// The two writers are separate types, so `write` must accept either one; the callers pass generic
// lambdas.
template <class Write>
std::string written(Spacing spacing, Write&& write) {
  rapidjson::StringBuffer buffer;
  if (spacing == Spacing::indented) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    write(writer);
  } else {
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    write(writer);
  }
  // Copies the text out, as the buffer ends with this function.
  return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace

// The root is an object whatever the form, which affects only lists inside it.
std::string write(const RecordRule& rule, const void* record, Form form, Spacing spacing) {
  return written(spacing, [&](auto& writer) {
    Out<std::remove_reference_t<decltype(writer)>>(writer, form)
        .record(rule, record, Shape::object);
  });
}

std::string write_list(const RecordRule& rule, const void* list, std::size_t count,
                       const void* (*element)(const void* list, std::size_t index), Form form,
                       Spacing spacing) {
  return written(spacing, [&](auto& writer) {
    Out<std::remove_reference_t<decltype(writer)>>(writer, form).list(rule, list, count, element);
  });
}

}  // namespace vendrel::json::detail
