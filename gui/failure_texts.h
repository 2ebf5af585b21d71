// What the player is told of a failure, in the window's language: one sentence chosen by the
// failure's kind, never by its text. The failure's own words (a system's or a library's, most
// often English) stay under Details as its cause.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gui/texts.h"

namespace vendrel::gui {

// The two texts of a kind; each may name a version through "{failed}", "{installed}" or
// "{latest}", filled in by failure_line.
struct KindTexts {
  std::string_view english;
  std::string_view german;
};

// What the player reads for a failure of `kind`; `installed` picks the wording for a game
// that is installed (for kinds whose consequence differs).
KindTexts kind_texts(ErrorKind kind, bool installed);

enum class FailureLook : unsigned char {
  error,   // in the error colour: something the player may need to act on
  notice,  // in the accent colour: the launcher did what it should (a rollback, a held update)
};

struct FailureFacts {
  ErrorKind kind = ErrorKind::other;
  bool installed = false;
  // The check failed while a game is installed and the service never delivered a release.
  bool offline = false;
  std::string_view failed_version;     // a rollback's failed build
  std::string_view installed_version;  // the active build now
  std::string_view latest_version;     // the service's release
  // A refusal for want of room: what was needed and what was free.
  std::optional<RoomFigures> room;
};

struct FailureLine {
  std::string text;
  FailureLook look = FailureLook::error;
};

FailureLine failure_line(Language language, const FailureFacts& facts);

}  // namespace vendrel::gui
