// Who the running launcher is, and what an earlier self-update left for it to tell the player.
// Shared by the entry routine, the engine's self-update steps and the window.
#pragma once

#include <filesystem>
#include <string>

namespace vendrel {

struct LauncherSelf {
  std::string version;               // this launcher's own version, "1.9.0"
  std::filesystem::path executable;  // its own file; empty where it is not known (tests)

  // The folder the launcher replaces itself in; empty when the executable is not known.
  std::filesystem::path folder() const { return executable.parent_path(); }
};

// What the start-up step hands to the first frame after a self-update.
struct LauncherNotice {
  enum class Kind : unsigned char {
    updated,   // the launcher now runs `version`
    restored,  // `version` did not start; the previous launcher was put back
  };
  Kind kind = Kind::updated;
  std::string version;
  std::string reason;  // for restored: why, as error text (may be empty)
};

}  // namespace vendrel
