/*
 * Builds the list from environment variables: first the LANGUAGE items in their order, then the
 * value of at most one locale variable. Duplicates are kept, and the list may be empty.
 */
#include <cstdlib>
#include <string_view>

#include "platform/languages.h"

namespace vendrel::platform {
namespace {

// The "C." prefix also turns away forms such as "C.UTF-8".
bool names_a_language(std::string_view value) {
  return !value.empty() && value != "C" && value != "POSIX" && !value.starts_with("C.");
}

}  // namespace

std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> languages;
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      // Without a colon this takes all that is left. "::de" yields two empty items, which are
      // dropped, then "de".
      const std::string_view item = rest.substr(0, colon);
      if (names_a_language(item)) languages.emplace_back(item);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // The first locale variable that is set decides, as in setlocale(); "C" means no language.
    if (names_a_language(value)) languages.emplace_back(value);
    break;
  }
  return languages;
}

}  // namespace vendrel::platform
