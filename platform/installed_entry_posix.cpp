#include "platform/installed_entry.h"

namespace vendrel::platform {

// A package manager keeps the Linux edition's version itself.
Status record_installed_version(const std::filesystem::path&, std::string_view) { return {}; }

std::optional<std::string> installed_version() { return std::nullopt; }

}  // namespace vendrel::platform
