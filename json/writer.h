// The project's one writer of JSON records, from the same field tables the strict reader
// (json/strict_reader.h) reads them with, so a record's keys, their order and their types are
// declared once for both:
//
//   std::string text = json::write<chunk_rule>(chunk);
//
// - Keys in table order, each value as its field reads it: a number, a boolean, a string (null
//   where a nullable string holds none), a record, a list, a list of strings, a map from names
//   to records (in the map's order).
// - An optional number marked left_out_when_zero() is written only when it is not 0.
// - The members a rule keeps under other keys follow the listed ones, as their JSON text stood
//   in what was read; one under a listed key is not written twice.
// - In the compact form the records of a list are written as arrays of their values where their
//   rule reads them so (those are what a document holds by the ten thousand); every other
//   record is an object. Control characters are escaped, so what is written reads back.
// A rule holding a setter field cannot be written: it does not compile.
//
// Every function may be called from any thread; nothing is shared between calls.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "json/strict_reader.h"

namespace vendrel::json {

// On one line, or indented by two spaces a level, for a file a person may edit.
enum class Spacing : unsigned char { none, indented };

namespace detail {

std::string write(const RecordRule& rule, const void* record, Form form, Spacing spacing);
std::string write_list(const RecordRule& rule, const void* list, std::size_t count,
                       const void* (*element)(const void* list, std::size_t index), Form form,
                       Spacing spacing);

}  // namespace detail

// The record of `Rule` as JSON text.
template <const RecordRule& Rule, class Record>
std::string write(const Record& record, Form form = Form::object, Spacing spacing = Spacing::none) {
  static_assert(Rule.record_type == &record_type_tag<Record>, "the rule is for another record");
  static_assert(Rule.writable, "a setter field cannot be written");
  return detail::write(Rule, &record, form, spacing);
}

// A JSON array of records of `Rule`, as read_list reads it.
template <const RecordRule& Rule, class Element>
std::string write_list(const std::vector<Element>& list, Form form = Form::object,
                       Spacing spacing = Spacing::none) {
  static_assert(Rule.record_type == &record_type_tag<Element>, "the rule is for other records");
  static_assert(Rule.writable, "a setter field cannot be written");
  return detail::write_list(
      Rule, &list, list.size(),
      [](const void* l, std::size_t i) -> const void* {
        return &(*static_cast<const std::vector<Element>*>(l))[i];
      },
      form, spacing);
}

}  // namespace vendrel::json
