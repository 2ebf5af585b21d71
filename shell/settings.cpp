/*
 * Turns the player's settings into JSON and back, with one table of field rules serving both
 * directions. Loading starts from the defaults and lets the reader overwrite what the file names,
 * so absent keys need no handling of their own; keys outside the table are gathered in other_keys.
 * Saving checks the library, renders the text, drops the other keys if it is too large, and only
 * then touches the disk.
 */
#include "shell/settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "base/quote.h"
#include "json/strict_reader.h"
#include "json/writer.h"
#include "platform/known_folders.h"
#include "platform/languages.h"
#include "platform/path_text.h"
#include "platform/read_capped.h"
#include "platform/write_atomic.h"

namespace vendrel {
namespace {

constexpr std::string_view settings_file = "settings.json";
constexpr std::string_view default_library_name = "Vendrel Game";

// Only the first language counts, so German in second place does not switch the texts.
// Lower-casing lets "DE-at" match; the unsigned char parameter matters because tolower is
// undefined for negative values.
bool prefers_german() {
  const std::vector<std::string> languages = platform::preferred_ui_languages();
  if (languages.empty()) return false;
  std::string first = languages.front();
  std::transform(first.begin(), first.end(), first.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return first.starts_with("de");
}

// The library as the file holds it: an absolute path, written as PathAsText writes it (a save
// refuses one that is not valid Unicode before it writes).
struct LibraryText {
  // The NUL check has to be explicit, since a zero byte is valid UTF-8 and would pass
  // path_from_utf8. An empty text fails as not absolute. `library` is assigned last, so a refused
  // text leaves it as it was.
  static Status read(std::filesystem::path& library, std::string_view text) {
    // A NUL would cut the path short in every system call.
    if (text.find('\0') != std::string_view::npos) return fail("Expected an absolute install path");
    auto read = path_from_utf8(text);
    if (!read) return fail("path contains invalid UTF-8 characters");
    if (!read->is_absolute()) return fail("Expected an absolute install path");
    library = std::move(*read);
    return {};
  }
  static std::string_view write(const std::filesystem::path& library, std::string& room) {
    return PathAsText::write(library, room);
  }
};

using json::Presence;

// The order here is the order in the written file, and the described_as texts end up in the
// player's message after "Expected".
constexpr json::FieldRule settings_fields[] = {
    json::field<&Settings::library, LibraryText>("library", Presence::optional),
    json::field<&Settings::german>("german", Presence::optional).described_as("true or false"),
    json::field<&Settings::minimize>("minimize", Presence::optional).described_as("true or false"),
    json::field<&Settings::limit_mib>("limit_mib", Presence::optional)
        .described_as("a whole number from 0"),
};
constexpr json::RecordRule settings_rule = json::keeping_other_keys<&Settings::other_keys>(
    json::record<Settings>("the settings", settings_fields));

// The words the player has always seen for a settings.json that breaks the rules.
Error settings_wording(const json::Fault& fault) {
  using json::Problem;
  switch (fault.problem) {
    case Problem::syntax:
      return Error(fault.detail + " (at byte " + std::to_string(fault.offset) + ")");
    case Problem::not_a_record:
      return Error("Expected an object");
    case Problem::duplicate:
      return Error("Duplicate key: " + quoted_value(fault.key));
    // These share one sentence because the remedy is the same: -1, 1.5 and "3" for limit_mib all
    // give "Expected a whole number from 0 for limit_mib".
    case Problem::wrong_type:
    case Problem::fraction:
    case Problem::negative:
    case Problem::out_of_range:
      return Error("Expected " + std::string(fault.expected) + " for " + quoted_value(fault.key));
    case Problem::ill_formed_text:
      return Error("path contains invalid UTF-8 characters");
    default:
      return json::record_wording(fault);
  }
}

Result<Settings> parse_settings(std::string_view bytes) {
  // Must be filled before the read, as every field is optional and a missing key leaves its member
  // alone. On a fault the half-read settings are dropped.
  Settings settings = default_settings();
  VENDREL_TRY(json::read(bytes, settings_rule, settings, settings_wording));
  return settings;
}

std::string settings_json(const Settings& settings) {
  return json::write<settings_rule>(settings, json::Form::object, json::Spacing::indented) + '\n';
}

}  // namespace

Settings default_settings() {
  Settings settings;
  // Without a base folder the library stays relative, which check_savable refuses, so such
  // settings cannot be saved until an absolute folder is chosen.
  if (auto base = platform::local_app_data_folder())
    settings.library = *base / default_library_name;
  else
    settings.library = std::filesystem::path(default_library_name);
  settings.german = prefers_german();
  settings.minimize = true;
  settings.limit_mib = 0;
  return settings;
}

Result<Settings> load_settings(const std::filesystem::path& data_folder) {
  const std::filesystem::path path = data_folder / settings_file;
  auto bytes = read_capped(path, max_settings_bytes);
  if (!bytes) {
    // Every other error is passed on; answering with defaults would let the next save overwrite a
    // file that merely could not be read.
    if (bytes.error().is(ErrorKind::not_found)) return default_settings();
    return fail(std::move(bytes).error().context("Could not read " + path_text(path)));
  }
  auto settings = parse_settings(*bytes);
  if (!settings)
    return fail(std::move(settings).error().context("Could not read " + path_text(path)));
  return settings;
}

Status save_settings(const std::filesystem::path& data_folder, const Settings& settings) {
  // Comes first so that a refusal leaves the existing file untouched.
  VENDREL_TRY(check_savable(settings));
  std::string text = settings_json(settings);
  // A file this launcher could not read back is never written; the other keys give way.
  if (text.size() > max_settings_bytes) {
    // Works on a copy: the caller's settings keep their other keys, and only the written file
    // loses them.
    Settings known = settings;
    known.other_keys.clear();
    text = settings_json(known);
  }
  const std::filesystem::path path = data_folder / settings_file;
  auto written = write_atomic(path, text);
  if (!written)
    return fail(std::move(written).error().context("Could not save " + path_text(path)));
  return {};
}

Status check_savable(const Settings& settings) {
  if (!settings.library.is_absolute()) return fail("Choose an absolute install path");
  // path_text would not do here: it would put U+FFFD into the file, which then names a different
  // folder.
  if (!path_utf8(settings.library)) return fail("path contains invalid UTF-8 characters");
  return {};
}

std::string library_text(const Settings& settings) { return path_text(settings.library); }

}  // namespace vendrel
