/*
 * Checks the settings through their public functions against real files in a temporary folder. The
 * tests cover the defaults, the exact bytes a save writes, keys this launcher does not know, the
 * size cap from both sides, and the refusals in both directions. Most of them write or save a
 * file, load it and compare, often reading the raw bytes again to show that a failure changed
 * nothing.
 */
#include "shell/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/known_folders.h"
#include "platform/languages.h"
#include "platform/path_text.h"
#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel {
namespace {

using testing::TestFolder;

// Each platform needs its own: a path without a drive, such as "/srv/games", is not absolute on
// Windows, and saving would refuse it.
std::filesystem::path absolute_library() {
#ifdef _WIN32
  return std::filesystem::path(L"C:\\Games\\Vendrel Game");
#else
  return "/srv/games/Vendrel Game";
#endif
}

// Leaves other_keys out on purpose, so a file with unknown keys can be compared with plain
// defaults. Where the kept keys matter, the tests compare them directly or use operator==.
void expect_same(const Settings& actual, const Settings& expected) {
  EXPECT_EQ(actual.library, expected.library);
  EXPECT_EQ(actual.german, expected.german);
  EXPECT_EQ(actual.minimize, expected.minimize);
  EXPECT_EQ(actual.limit_mib, expected.limit_mib);
}

#ifndef _WIN32
// LANGUAGE outranks LANG and only its first entry counts: "DE-at:en" gives German over an English
// LANG, and "en_GB:de_DE" gives English over a German one. "C" names no language and falls back to
// English.
TEST(Settings, defaults_follow_the_data_folder_and_the_first_language) {
  const struct {
    const char* language;
    const char* lang;
    bool german;
  } cases[] = {
      {nullptr, "de_DE.UTF-8", true},
      {nullptr, "en_US.UTF-8", false},
      {"DE-at:en", "en_US.UTF-8", true},
      {"en_GB:de_DE", "de_DE.UTF-8", false},
      {nullptr, "C", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + c.lang);
    testing::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", "/srv/share");
    // Both outrank LANG, so a value left over from the machine running the test would decide the
    // result instead of the row.
    for (const char* name : {"LC_ALL", "LC_MESSAGES"}) environment.unset(name);
    if (c.language)
      environment.set("LANGUAGE", c.language);
    else
      environment.unset("LANGUAGE");
    environment.set("LANG", c.lang);
    const Settings defaults = default_settings();
    EXPECT_EQ(defaults.library, std::filesystem::path("/srv/share/Vendrel Game"));
    EXPECT_EQ(defaults.german, c.german);
    EXPECT_TRUE(defaults.minimize);
    EXPECT_EQ(defaults.limit_mib, 0u);
  }
  // With neither variable set there is no base folder, and the library is the bare relative name.
  testing::ScopedEnvironment environment;
  environment.unset("XDG_DATA_HOME");
  environment.unset("HOME");
  EXPECT_EQ(default_settings().library, std::filesystem::path("Vendrel Game"));
}
#else
// The known folder and the languages are not set by the test here, so the expected values are
// worked out from the same platform calls, following the rule default_settings uses.
TEST(Settings, defaults_follow_the_data_folder_and_the_first_language) {
  const Settings defaults = default_settings();
  EXPECT_EQ(defaults.library, *platform::local_app_data_folder() / "Vendrel Game");
  const auto languages = platform::preferred_ui_languages();
  std::string first = languages.empty() ? "" : languages.front();
  std::transform(first.begin(), first.end(), first.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  EXPECT_EQ(defaults.german, first.starts_with("de"));
  EXPECT_TRUE(defaults.minimize);
  EXPECT_EQ(defaults.limit_mib, 0u);
}
#endif

TEST(Settings, missing_file_gives_the_defaults) {
  TestFolder folder;
  auto settings = load_settings(folder.path());
  ASSERT_TRUE(settings) << settings.error().text();
  expect_same(*settings, default_settings());
  // A load that created the file would freeze today's defaults as the player's choices.
  EXPECT_EQ(folder.names(), std::vector<std::string>{});  // reading writes nothing
}

// The text is compared byte for byte, including the final line feed, then loaded again; a second
// round uses values at the edge.
TEST(Settings, saved_file_is_indented_in_key_order_and_reads_back) {
  TestFolder folder;
  // Filled by position in member order: library, german, minimize, limit_mib. A change to that
  // order in Settings would break this line.
  Settings chosen{absolute_library(), true, false, 12};
  ASSERT_TRUE(save_settings(folder.path(), chosen));
  // The path as a JSON string. Doubling backslashes is enough, because the path has no quotes or
  // control characters.
  const std::string library_json = [] {
    std::string out;
    for (char c : path_text(absolute_library())) {
      if (c == '\\') out += '\\';
      out += c;
    }
    return out;
  }();
  EXPECT_EQ(folder.read("settings.json"), "{\n  \"library\": \"" + library_json +
                                              "\",\n  \"german\": true,\n  \"minimize\": false,\n"
                                              "  \"limit_mib\": 12\n}\n");
  auto loaded = load_settings(folder.path());
  ASSERT_TRUE(loaded) << loaded.error().text();
  expect_same(*loaded, chosen);

  // Umlauts and Japanese test the way through UTF-8, and UINT64_MAX is the largest limit the
  // member can hold; a reader going through a double would lose its last digits.
  const Settings extreme{absolute_library() / "Größe 日本", false, true, UINT64_MAX};
  ASSERT_TRUE(save_settings(folder.path(), extreme));
  loaded = load_settings(folder.path());
  ASSERT_TRUE(loaded) << loaded.error().text();
  expect_same(*loaded, extreme);
  EXPECT_EQ(library_text(*loaded), path_text(extreme.library));
  // Two saves leave a single file, so no temporary file stays behind.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"settings.json"});
}

// Looks only at the known members: minimize and limit_mib come from the file, library and german
// from the defaults. That the unknown keys are kept as well is checked in the next test.
TEST(Settings, missing_keys_take_defaults_and_unknown_keys_are_ignored) {
  TestFolder folder;
  folder.write("settings.json",
               R"({"theme": {"dark": [1, 2]}, "minimize": false, "limit_mib": 5, "x": null})");
  auto loaded = load_settings(folder.path());
  ASSERT_TRUE(loaded) << loaded.error().text();
  Settings expected = default_settings();
  expected.minimize = false;
  expected.limit_mib = 5;
  expect_same(*loaded, expected);
}

TEST(Settings, unknown_keys_survive_a_save) {
  TestFolder folder;
  const std::string theme = "{\"dark\": [1, 2.50, \"\\u00e9\"],\n    \"size\": 1e3}";
  folder.write("settings.json",
               "{\"theme\": " + theme + ", \"minimize\": false, \"newer\" : null, \"n\":-0.0}");
  auto loaded = load_settings(folder.path());
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_FALSE(loaded->minimize);
  // Listed in file order. Spaces around the colon or comma are not part of the value, so "newer"
  // gives plain "null", while -0.0 keeps its sign and its digit.
  const std::vector<std::pair<std::string, std::string>> others = {
      {"theme", theme}, {"newer", "null"}, {"n", "-0.0"}};
  EXPECT_EQ(loaded->other_keys, others);

  Settings changed = *loaded;
  changed.library = absolute_library();
  changed.german = true;
  ASSERT_TRUE(save_settings(folder.path(), changed));
  const std::string saved = folder.read("settings.json");
  // The search starts at limit_mib because the library line differs between platforms. limit_mib
  // was not in the file that was read, yet it is written with its default of 0. The layout between
  // members is the writer's, while each kept value stays as it stood.
  EXPECT_NE(saved.find("\n  \"limit_mib\": 0,\n  \"theme\": " + theme +
                       ",\n  \"newer\": null,\n"
                       "  \"n\": -0.0\n}\n"),
            std::string::npos)
      << saved;
  auto again = load_settings(folder.path());
  ASSERT_TRUE(again) << again.error().text();
  // This comparison includes other_keys, so the kept values must also survive a second read
  // unchanged.
  EXPECT_EQ(*again, changed);

  // A key this launcher does not know may not repeat either.
  folder.write("settings.json", R"({"x": 1, "german": true, "x": 2})");
  auto twice = load_settings(folder.path());
  ASSERT_FALSE(twice);
  // The first cause is the fault itself; the message above it names the file.
  EXPECT_EQ(twice.error().causes().front(), "Duplicate key: x");
}

// Older and newer launchers read this file: the bytes stay what they always were, the kept keys
// after the known ones as they stood, a known key among them never written twice.
TEST(Settings, saved_file_keeps_its_bytes_with_kept_keys) {
  TestFolder folder;
  Settings settings{absolute_library() / "a", false, true, 0};
  // "german" is in the kept keys as "true" while the member is false. The member wins and the kept
  // one is left out, since a file with the key twice would be refused at the next load.
  settings.other_keys = {
      {"theme", "{\"dark\": [1,\n 2]}"}, {"german", "true"}, {"z", "\"\\u00e9\""}};
  ASSERT_TRUE(save_settings(folder.path(), settings));
  std::string library_json;
  for (char c : path_text(settings.library)) {
    if (c == '\\') library_json += '\\';
    library_json += c;
  }
  EXPECT_EQ(folder.read("settings.json"),
            "{\n  \"library\": \"" + library_json +
                "\",\n  \"german\": false,\n  \"minimize\": true,\n  \"limit_mib\": 0,\n"
                "  \"theme\": {\"dark\": [1,\n 2]},\n  \"z\": \"\\u00e9\"\n}\n");
}

TEST(Settings, a_save_never_writes_a_file_too_large_to_read_back) {
  TestFolder folder;
  Settings settings = default_settings();
  settings.library = absolute_library();
  // The value alone is 65536 letters and two quotes, already past the cap, so it can never fit
  // beside the known keys.
  settings.other_keys = {{"big", "\"" + std::string(max_settings_bytes, 'x') + "\""}};
  ASSERT_TRUE(save_settings(folder.path(), settings));
  auto loaded = load_settings(folder.path());
  ASSERT_TRUE(loaded) << loaded.error().text();
  // The save succeeds without the large key instead of failing, and the player's own choices are
  // still there.
  EXPECT_TRUE(loaded->other_keys.empty());
  EXPECT_EQ(loaded->library, settings.library);
}

TEST(Settings, deep_nesting_is_read_without_recursion) {
  // As deep as the size cap allows: the Windows edition's main thread has 2 MiB of stack,
  // which a reader recursing per level would exhaust.
  TestFolder folder;
  // 65536 / 2 - 16 = 32752 levels. Opening and closing brackets take 65504 bytes together, which
  // leaves 32 for the keys around them; the longest text below needs 26.
  const std::size_t depth = max_settings_bytes / 2 - 16;
  const std::string open(depth, '['), close(depth, ']');
  const auto path = folder.path() / "settings.json";
  // The first two texts never close a bracket, and the second already breaks at its second brace,
  // where a key must stand. The third is well-formed, but has an array where true or false
  // belongs.
  for (const std::string& json :
       {std::string(max_settings_bytes, '['), std::string(max_settings_bytes, '{'),
        R"({"german": )" + open + close + "}"}) {
    // Shortened, or a failure would print tens of thousands of brackets.
    SCOPED_TRACE(json.substr(0, 40));
    folder.write("settings.json", json);
    auto loaded = load_settings(folder.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "Could not read " + path_text(path));
  }
  // The same depth under an unknown key is legal: it has to be skipped, kept to the last bracket,
  // and the key after it still read.
  folder.write("settings.json", R"({"deep": )" + open + close + R"(, "limit_mib": 3})");
  auto loaded = load_settings(folder.path());
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->limit_mib, 3u);
  ASSERT_EQ(loaded->other_keys.size(), 1u);
  EXPECT_EQ(loaded->other_keys[0].second, open + close);
}

// Every row must fail, name the file in its message and leave the bytes on disk as they were, so
// the player can still repair them.
TEST(Settings, faults_in_the_file_are_reported_not_replaced) {
  TestFolder folder;
  const struct {
    std::string json;
    std::string fault;  // the cause under "Could not read <path>"; empty: any
  } cases[] = {
      {R"({"german": true, "german": false})", "Duplicate key: german"},
      {R"({"limit_mib": 1, "german": true, "limit_mib": 2})", "Duplicate key: limit_mib"},
      {R"({"library": "relative/Vendrel Game"})", "Expected an absolute install path"},
      {R"({"library": ""})", "Expected an absolute install path"},
      {R"({"library": "/srv/a\u0000b"})", "Expected an absolute install path"},
      {R"({"library": 5})", "Expected a string for library"},
      {R"({"german": "yes"})", "Expected true or false for german"},
      {R"({"minimize": 1})", "Expected true or false for minimize"},
      {R"({"limit_mib": -1})", "Expected a whole number from 0 for limit_mib"},
      {R"({"limit_mib": 1.5})", "Expected a whole number from 0 for limit_mib"},
      {R"({"limit_mib": 18446744073709551616})", "Expected a whole number from 0 for limit_mib"},
      {R"({"limit_mib": "3"})", "Expected a whole number from 0 for limit_mib"},
      {R"([])", "Expected an object"},
      {R"({"german": true)", ""},
      {R"({} {})", ""},
      {"{\"library\": \"/srv/\xFF\"}", ""},
      {"", ""},
      {"{}" + std::string(65535, ' '), "Oversized file"},
  };
  const auto path = folder.path() / "settings.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 80));
    folder.write("settings.json", c.json);
    auto loaded = load_settings(folder.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "Could not read " + path_text(path));
    ASSERT_FALSE(loaded.error().causes().empty());
    // Rows with an empty fault fail in the reader's own words, which this test does not pin down;
    // that there is a cause at all has been checked just above.
    if (!c.fault.empty()) {
      EXPECT_EQ(loaded.error().causes().front(), c.fault);
    }
    EXPECT_EQ(folder.read("settings.json"), c.json);
  }
  // Exactly at the cap is still read.
  folder.write("settings.json", "{}" + std::string(65534, ' '));
  // 2 + 65534 = 65536 bytes, so the limit itself is allowed.
  EXPECT_TRUE(load_settings(folder.path()));
}

// The refusal must come before the disk is touched, so a file is put there first and compared
// after each attempt.
TEST(Settings, saving_refuses_a_library_that_cannot_be_written) {
  TestFolder folder;
#ifdef _WIN32
  // A low surrogate with no high one before it, which has no UTF-8 form. Like the byte FF in the
  // other branch, it stands in an absolute path, so the first check passes and the Unicode check
  // is the one that refuses.
  const std::filesystem::path not_unicode(std::wstring(L"C:\\Games\\") + wchar_t(0xDC00));
#else
  const std::filesystem::path not_unicode(std::string("/srv/games/\xFF"));
#endif
  const struct {
    std::filesystem::path library;
    const char* message;
  } cases[] = {
      {"Vendrel Game", "Choose an absolute install path"},
      {"", "Choose an absolute install path"},
      {not_unicode, "path contains invalid UTF-8 characters"},
  };
  folder.write("settings.json", "{\"german\": true}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Settings settings = default_settings();
    settings.library = c.library;
    Status saved = save_settings(folder.path(), settings);
    ASSERT_FALSE(saved);
    // The whole text is compared: the refusal comes straight from check_savable, without the
    // "Could not save" context that a failed write gets.
    EXPECT_EQ(saved.error().text(), c.message);
    EXPECT_EQ(folder.read("settings.json"), "{\"german\": true}");
    // No temporary file either, as the write never began.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"settings.json"});
  }
}

}  // namespace
}  // namespace vendrel
