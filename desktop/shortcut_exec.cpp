// The Exec quoting of desktop entries, the same text on every system so that it can be tested
// in both editions.
#include "desktop/shortcut.h"

namespace vendrel::platform {

std::string desktop_exec_argument(std::string_view argument) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool needs_quotes =
      argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
  std::string quoted;
  if (needs_quotes) quoted += '"';
  for (const char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    // A lone % would start a field code.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  // The Exec key is itself a string value: its backslashes and line ends are escaped once more.
  std::string out;
  for (const char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

}  // namespace vendrel::platform
