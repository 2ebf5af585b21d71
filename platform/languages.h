// The user's preferred interface languages, most preferred first, as the system names them
// ("de-DE", "en_US.UTF-8", ...). Windows: GetUserPreferredUILanguages. Linux: LANGUAGE (a
// colon-separated list), then LC_ALL, LC_MESSAGES, LANG; the first that is set and not "C" or
// "POSIX" wins.
#pragma once

#include <string>
#include <vector>

namespace vendrel::platform {

std::vector<std::string> preferred_ui_languages();

}  // namespace vendrel::platform
