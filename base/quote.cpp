#include "base/quote.h"

#include <optional>

#include "base/utf8.h"

namespace vendrel {

std::string quoted_value(std::string_view value) {
  // Each character is at most four bytes, so a value this short needs no counting.
  if (value.size() <= max_quoted_characters) return std::string(value);
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max_quoted_characters && pos < value.size(); ++count)
    decode_code_point(value, pos);
  if (pos >= value.size()) return std::string(value);
  std::string shown(value.substr(0, pos));
  shown += "\xE2\x80\xA6";  // …
  return shown;
}

}  // namespace vendrel
