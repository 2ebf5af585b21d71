#include <cstdlib>

#include "platform/known_folders.h"

namespace vendrel::platform {
namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  // A relative value is invalid by the XDG rules and would make the data move with the
  // current folder.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_folder() {
  if (auto data_home = absolute_variable("XDG_DATA_HOME")) return data_home;
  if (auto home = absolute_variable("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> home_folder() { return absolute_variable("HOME"); }

std::optional<std::filesystem::path> log_folder(std::string_view application) {
  if (auto state_home = absolute_variable("XDG_STATE_HOME")) return *state_home / application;
  if (auto home = absolute_variable("HOME")) return *home / ".local" / "state" / application;
  return std::nullopt;
}

}  // namespace vendrel::platform
