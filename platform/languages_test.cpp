/*
 * Checks the preferred language list: on Windows only that the system gives a first name that is
 * not empty, elsewhere the exact list for given values of four environment variables. Each table
 * row sets up the environment, asks for the list and compares it, order included.
 */
#include "platform/languages.h"

#include <gtest/gtest.h>

#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

#ifdef _WIN32
TEST(Languages, the_system_names_at_least_one) {
  const auto languages = preferred_ui_languages();
  // Stops here on an empty list, since front() would then be undefined.
  ASSERT_FALSE(languages.empty());
  EXPECT_FALSE(languages.front().empty());
}
#else
TEST(Languages, language_list_comes_first_then_the_deciding_locale_variable) {
  // A null pointer stands for an unset variable. In the "::de" row the empty items are dropped and
  // LANG "POSIX" adds nothing, which leaves {"de"}.
  const struct {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::vector<std::string> expected;
  } cases[] = {
      {"de_DE:en_US", nullptr, nullptr, "en_US.UTF-8", {"de_DE", "en_US", "en_US.UTF-8"}},
      {nullptr, nullptr, nullptr, "de_AT.UTF-8", {"de_AT.UTF-8"}},
      {nullptr, nullptr, "de_CH.UTF-8", "en_GB.UTF-8", {"de_CH.UTF-8"}},
      {nullptr, "fr_FR.UTF-8", "de_CH.UTF-8", "en_GB.UTF-8", {"fr_FR.UTF-8"}},
      // "C" in the deciding variable means no language at all, not "fall through to LANG".
      {nullptr, "C", nullptr, "de_DE.UTF-8", {}},
      {nullptr, nullptr, nullptr, "C.UTF-8", {}},
      {"::de", nullptr, nullptr, "POSIX", {"de"}},
      {nullptr, nullptr, nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expected));
    testing::ScopedEnvironment environment;
    const std::pair<const char*, const char*> variables[] = {{"LANGUAGE", c.language},
                                                             {"LC_ALL", c.lc_all},
                                                             {"LC_MESSAGES", c.lc_messages},
                                                             {"LANG", c.lang}};
    // Variables that are null in the row are removed, not skipped: a LANGUAGE set on the machine
    // would otherwise add its items to the result.
    for (const auto& [name, value] : variables) {
      if (value)
        environment.set(name, value);
      else
        environment.unset(name);
    }
    EXPECT_EQ(preferred_ui_languages(), c.expected);
  }
}
#endif

}  // namespace
}  // namespace vendrel::platform
