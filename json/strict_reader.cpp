#include "json/strict_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/quote.h"
#include "base/utf8.h"
#include "json/rapidjson.h"
#include "json/strict_handler.h"

// The text is checked as a whole first, then read by RapidJSON's recursive reader where it nests
// shallowly and by its iterative one (strict_reader_iterative.cpp) where it does not; the
// handler of their events (strict_handler.h) fills the records.

namespace vendrel::json {

namespace {

using detail::Handler;
using detail::Stream;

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
  // Signed, every byte below 0x20 or from 0x80 up is less than 0x20: a block without those
  // and without a backslash, the usual one, needs no closer look.
  const __m128i space = _mm_set1_epi8(0x20);
  const auto closer_look = [&](std::size_t at) {
    const __m128i s = load(at);
    return _mm_or_si128(_mm_cmplt_epi8(s, space), _mm_cmpeq_epi8(s, backslash));
  };
  while (pos + 64 <= length) {
    const __m128i odd = _mm_or_si128(_mm_or_si128(closer_look(pos), closer_look(pos + 16)),
                                     _mm_or_si128(closer_look(pos + 32), closer_look(pos + 48)));
    if (_mm_movemask_epi8(odd) == 0) {
      if (!backslash_seen) plain = pos + 64;
      pos += 64;
      continue;
    }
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

// RapidJSON's recursive reader, faster than its iterative one by a call per value, is stopped
// when the text nests deeper than this, a few kilobytes of stack on any thread, and the text
// read again by the iterative one.
constexpr std::size_t most_recursive_nesting = 64;

std::string quoted(std::string_view key) { return "`" + quoted_value(key) + "`"; }

Error syntax_error(Wording wording, rapidjson::ParseErrorCode code, std::size_t offset) {
  Fault fault;
  fault.problem = Problem::syntax;
  fault.detail = rapidjson::GetParseError_En(code);
  fault.offset = offset;
  return wording(fault);
}

// The reading's end: the handler's fault first, as it stopped the reader, then the reader's, then
// what the reader was kept from seeing.
Status outcome(Handler& handler, const rapidjson::ParseResult& result, Wording wording,
               const char* data, const void* nul, std::size_t invalid) {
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
      return Error(
          "invalid type: expected " + std::string(fault.record->name) +
          (fault.record->form == Form::compact ? " as an object or an array" : " as an object"));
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
  const std::size_t plain = invalid == utf8_valid ? scan.plain : 0;
  // The recursive reader first, where its changes to the text can be undone: before `plain` it
  // only turns the closing quotes of strings into NULs (and the text held none before), and the
  // rest is kept aside, when short. Both readers give the same events, and the same faults at
  // the same offsets, so the reading stopped too deep is begun again as if never begun.
  if (invalid == utf8_valid && root.restart &&
      length - plain <= std::max<std::size_t>(4096, length / 16)) {
    const std::string rest(data + plain, length - plain);
    Stream stream(data);
    Handler handler(root, stream, original, wording, data + plain, length, most_recursive_nesting,
                    1);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseInsituFlag>(stream, handler);
    if (!handler.too_deep) return outcome(handler, result, wording, data, nul, invalid);
    std::replace(data, data + std::min(plain, stream.Tell()), '\0', '"');
    std::memcpy(data + plain, rest.data(), rest.size());
    root.restart(root.target, root.saved);
  }
  Stream stream(data);
  Handler handler(root, stream, original, wording, data + plain, length,
                  std::numeric_limits<std::size_t>::max(), 0);
  const rapidjson::ParseResult result =
      detail::read_iteratively(stream, handler, invalid != utf8_valid);
  return outcome(handler, result, wording, data, nul, invalid);
}

}  // namespace vendrel::json
