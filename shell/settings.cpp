#include "shell/settings.h"

#include <cstddef>

// The build asks RapidJSON for 64-bit sizes and leaves the type to its users.
namespace rapidjson {
typedef std::size_t SizeType;
}

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "platform/known_folders.h"
#include "platform/languages.h"
#include "platform/path_text.h"
#include "platform/read_capped.h"
#include "platform/write_atomic.h"

namespace vendrel {
namespace {

constexpr std::string_view settings_file = "settings.json";
constexpr std::string_view default_library_name = "Vendrel Game";

bool prefers_german() {
  const std::vector<std::string> languages = platform::preferred_ui_languages();
  if (languages.empty()) return false;
  std::string first = languages.front();
  std::transform(first.begin(), first.end(), first.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return first.starts_with("de");
}

Status read_member(const rapidjson::Value& value, std::string_view key, Settings& settings) {
  if (key == "library") {
    if (!value.IsString()) return fail("Expected a string for library");
    const std::string_view text(value.GetString(), value.GetStringLength());
    // A NUL would cut the path short in every system call.
    if (text.find('\0') != std::string_view::npos) return fail("Expected an absolute install path");
    auto library = path_from_utf8(text);
    if (!library) return fail("path contains invalid UTF-8 characters");
    if (!library->is_absolute()) return fail("Expected an absolute install path");
    settings.library = std::move(*library);
  } else if (key == "german" || key == "minimize") {
    if (!value.IsBool()) return fail("Expected true or false for " + std::string(key));
    (key == "german" ? settings.german : settings.minimize) = value.GetBool();
  } else if (key == "limit_mib") {
    if (!value.IsUint64()) return fail("Expected a whole number from 0 for limit_mib");
    settings.limit_mib = value.GetUint64();
  }
  return {};
}

Result<Settings> parse_settings(std::string_view bytes) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseValidateEncodingFlag>(bytes.data(), bytes.size());
  if (document.HasParseError()) {
    return fail(std::string(rapidjson::GetParseError_En(document.GetParseError())) + " (at byte " +
                std::to_string(document.GetErrorOffset()) + ")");
  }
  if (!document.IsObject()) return fail("Expected an object");
  Settings settings = default_settings();
  std::vector<std::string_view> seen;
  for (const auto& member : document.GetObject()) {
    const std::string_view key(member.name.GetString(), member.name.GetStringLength());
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
      return fail("Duplicate key: " + std::string(key));
    seen.push_back(key);
    VENDREL_TRY(read_member(member.value, key, settings));
  }
  return settings;
}

}  // namespace

Settings default_settings() {
  Settings settings;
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
    if (bytes.error().is(ErrorKind::not_found)) return default_settings();
    return fail(std::move(bytes).error().context("Could not read " + path_text(path)));
  }
  auto settings = parse_settings(*bytes);
  if (!settings)
    return fail(std::move(settings).error().context("Could not read " + path_text(path)));
  return settings;
}

Status save_settings(const std::filesystem::path& data_folder, const Settings& settings) {
  VENDREL_TRY(check_savable(settings));
  const auto library = path_utf8(settings.library);
  if (!library) return fail("path contains invalid UTF-8 characters");

  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  writer.StartObject();
  writer.Key("library");
  writer.String(library->data(), static_cast<rapidjson::SizeType>(library->size()));
  writer.Key("german");
  writer.Bool(settings.german);
  writer.Key("minimize");
  writer.Bool(settings.minimize);
  writer.Key("limit_mib");
  writer.Uint64(settings.limit_mib);
  writer.EndObject();
  std::string text(buffer.GetString(), buffer.GetSize());
  text += '\n';
  const std::filesystem::path path = data_folder / settings_file;
  auto written = write_atomic(path, text);
  if (!written)
    return fail(std::move(written).error().context("Could not save " + path_text(path)));
  return {};
}

Status check_savable(const Settings& settings) {
  if (!settings.library.is_absolute()) return fail("Choose an absolute install path");
  if (!path_utf8(settings.library)) return fail("path contains invalid UTF-8 characters");
  return {};
}

std::string library_text(const Settings& settings) { return path_text(settings.library); }

}  // namespace vendrel
