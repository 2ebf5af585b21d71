// The player's choices, kept in settings.json in the data folder:
//
//   {
//     "library": "/home/ana/.local/share/Vendrel Game",
//     "german": false,
//     "minimize": true,
//     "limit_mib": 0
//   }
//
// Every key is optional (a missing key takes its default), and keys this launcher does not know
// are kept and written back after its own, so an older or newer launcher can read the file and
// keep what the other wrote. A key given twice, a value of the wrong type or a relative library
// path is an error, and so is an unreadable file: the start reports it and leaves the file alone
// rather than overwriting choices the player can still repair by hand. Only a missing file
// yields the defaults.
//
// load_settings and save_settings block on the disk: the window calls them from a background
// job, never from its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vendrel {

inline constexpr std::size_t max_settings_bytes = 65536;

struct Settings {
  std::filesystem::path library;  // absolute; the store folder is library / ".vendrel"
  bool german = false;            // texts in German instead of English
  bool minimize = true;           // minimise the window while the game runs
  std::uint64_t limit_mib = 0;    // download speed limit in MiB per second; 0 = no limit
  // The members under other keys, in file order: each key and its value's JSON text as it
  // stood in the file.
  std::vector<std::pair<std::string, std::string>> other_keys{};

  bool operator==(const Settings&) const = default;
};

// library: the local application data folder / "Vendrel Game" (just "Vendrel Game" when the
// system names none); german: the first preferred interface language begins with "de";
// minimize: true; limit_mib: 0.
Settings default_settings();

// Reads data_folder / "settings.json" (at most 65536 bytes). A missing file yields
// default_settings(). Every failure comes as "Could not read <path of settings.json>" with the
// fault as its cause: "Oversized file", a JSON syntax error ("... (at byte N)"), "Duplicate
// key: <key>", "Expected <type> for <key>", "Expected an object", "Expected an absolute install
// path", "path contains invalid UTF-8 characters", a linked path or the OS's text. Nesting of
// any depth is read without recursion.
[[nodiscard]] Result<Settings> load_settings(const std::filesystem::path& data_folder);

// Writes data_folder / "settings.json" whole through write_atomic, keys in the order library,
// german, minimize, limit_mib, indented by two spaces, then other_keys as they were read (left
// out when with them the file would pass max_settings_bytes and could not be read back). Refuses a
// relative library with "Choose an absolute install path" and a library that is not valid UTF-8
// with "path contains invalid UTF-8 characters"; nothing is written then.
[[nodiscard]] Status save_settings(const std::filesystem::path& data_folder,
                                   const Settings& settings);

// What save_settings refuses before it writes anything, without touching the disk: a relative
// library ("Choose an absolute install path") and one that is not valid UTF-8 ("path contains
// invalid UTF-8 characters").
[[nodiscard]] Status check_savable(const Settings& settings);

// The library folder as UTF-8 text for display (invalid sequences replaced by U+FFFD).
std::string library_text(const Settings& settings);

}  // namespace vendrel
