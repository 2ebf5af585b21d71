/*
 * Checks the failure sentences in two ways. One test walks the numeric range of kinds and asks
 * only for two different, non-empty texts, so it also covers kinds without a row in the table. The
 * other compares failure_line's full text and look in both languages, including the early answers
 * for a rollback that lacks a version and for known room figures. Rewording a sentence that the
 * table lists therefore means changing its row as well.
 */
#include "gui/failure_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vendrel::gui {
namespace {

// Every kind the engine and the layers under it can give, in both wordings: each has its own
// English and German sentence, so no message of the system reaches a German window as the line
// the player reads.
TEST(GuiFailureTexts, every_kind_has_an_english_and_a_german_sentence) {
  // Needs the kinds to be numbered from 0 without gaps up to last_error_kind, which is itself
  // included. A kind added without a case in kind_texts gives two empty views and fails here,
  // provided last_error_kind has moved along with it.
  for (int value = 0; value <= static_cast<int>(last_error_kind); ++value) {
    const auto kind = static_cast<ErrorKind>(value);
    for (const bool installed : {false, true}) {
      // A failure inside the loops is then reported with the kind's number and the wording in use.
      SCOPED_TRACE("kind " + std::to_string(value) + (installed ? ", installed" : ""));
      const KindTexts texts = kind_texts(kind, installed);
      EXPECT_FALSE(texts.english.empty());
      EXPECT_FALSE(texts.german.empty());
      // Catches an English sentence copied into the German place.
      EXPECT_NE(texts.english, texts.german);
    }
  }
}

// Shorthand for the table: trailing arguments left out stay false or empty. The facts hold views
// of the versions, not copies, so the rows pass literals, which outlive the table. `room` has no
// parameter here and stays unset.
FailureFacts facts(ErrorKind kind, bool installed, bool offline = false,
                   std::string_view failed = {}, std::string_view installed_version = {},
                   std::string_view latest = {}) {
  // From here to the end of the body the name means this variable, not the function.
  FailureFacts facts;
  facts.kind = kind;
  facts.installed = installed;
  facts.offline = offline;
  facts.failed_version = failed;
  facts.installed_version = installed_version;
  facts.latest_version = latest;
  return facts;
}

// Some rows differ in one fact to pin down a rule. With a game installed, kind other reads as the
// unreachable sentence when `offline` is set, but stays "Something went wrong. View details" when
// it is not; unverified keeps its own sentence although `offline` is set. The rollback row with
// "1.0.0" installed but no failed version shows that one missing version is enough for the
// sentence without any.
TEST(GuiFailureTexts, the_line_follows_the_kind_in_both_languages) {
  struct Case {
    const char* name;
    FailureFacts facts;
    std::string english;
    std::string german;
    FailureLook look;
  } cases[] = {
      {"a rollback names both versions, as a notice",
       facts(ErrorKind::rolled_back, true, false, "2.0.0", "1.0.0"),
       "Vendrel 2.0.0 did not start. Version 1.0.0 was restored.",
       "Vendrel 2.0.0 ist nicht gestartet. Version 1.0.0 wurde wiederhergestellt.",
       FailureLook::notice},
      {"a rollback without the failed version still says what happened",
       facts(ErrorKind::rolled_back, true, false, "", "1.0.0"),
       "The update did not start. The previous version was restored.",
       "Das Update ist nicht gestartet. Die vorherige Version wurde wiederhergestellt.",
       FailureLook::notice},
      {"a held-back update names the German button by its German label",
       facts(ErrorKind::held_back, true, false, "", "1.0.0", "2.0.0"),
       "Version 2.0.0 did not start last time, so it was not installed again. Select Update to "
       "try again.",
       "Version 2.0.0 ist zuletzt nicht gestartet und wurde nicht erneut installiert. Wähle "
       "„Aktualisieren“, um es noch einmal zu versuchen.",
       FailureLook::notice},
      {"a tampered release with a game installed", facts(ErrorKind::unverified, true, true),
       "The update could not be verified and was not installed. Your game is unchanged.",
       "Das Update konnte nicht überprüft werden und wurde nicht installiert. Dein Spiel ist "
       "unverändert.",
       FailureLook::error},
      {"a tampered release with nothing installed", facts(ErrorKind::unverified, false),
       "The download could not be verified. Nothing was installed.",
       "Der Download konnte nicht überprüft werden. Es wurde nichts installiert.",
       FailureLook::error},
      {"no network with a game installed", facts(ErrorKind::unreachable, true, true),
       "Update service unavailable. Your game is still installed.",
       "Updates nicht erreichbar. Dein Spiel bleibt installiert.", FailureLook::error},
      {"no network with nothing installed", facts(ErrorKind::unreachable, false),
       "The update service cannot be reached. Check your connection and try again.",
       "Der Update-Dienst ist nicht erreichbar. Prüfe deine Verbindung und versuche es erneut.",
       FailureLook::error},
      {"a check that failed otherwise while the game is installed",
       facts(ErrorKind::other, true, true),
       "Update service unavailable. Your game is still installed.",
       "Updates nicht erreichbar. Dein Spiel bleibt installiert.", FailureLook::error},
      {"too little room before the install", facts(ErrorKind::no_room, false),
       "Not enough free space for the game. Free some space or choose another folder.",
       "Nicht genug freier Speicherplatz. Gib Speicherplatz frei oder wähle einen anderen "
       "Ordner.",
       FailureLook::error},
      {"a download refused for want of room, with its figures",
       [] {
         // Built in a lambda called on the spot, because this row has to set `room` after the
         // helper returns.
         FailureFacts f = facts(ErrorKind::no_room, true);
         // The ull suffix keeps the products in 64 bits: 3 * 1024 * 1024 * 1024 is 3221225472,
         // more than a 32-bit int holds. The second figure, 536870912 bytes, is expected in MiB,
         // as "512.0 MiB".
         f.room = RoomFigures{3ull * 1024 * 1024 * 1024, 512ull * 1024 * 1024};
         return f;
       }(),
       "Not enough room: the game needs 3.0 GiB, 512.0 MiB are free on this drive.",
       "Nicht genug Platz: Das Spiel braucht 3.0 GiB, frei sind 512.0 MiB auf diesem Laufwerk.",
       FailureLook::error},
      {"a move into the game folder itself", facts(ErrorKind::inside_folder, true),
       "The new folder is inside the game folder. Choose a folder elsewhere.",
       "Der neue Ordner liegt im Spielordner. Wähle einen Ordner an anderer Stelle.",
       FailureLook::error},
      {"a move into a folder that holds files", facts(ErrorKind::not_empty, true),
       "The chosen folder is not empty. Choose an empty folder for the game.",
       "Der gewählte Ordner ist nicht leer. Wähle einen leeren Ordner für das Spiel.",
       FailureLook::error},
      {"a move to a link", facts(ErrorKind::linked_path, true),
       "The chosen folder is a link. Choose the folder it leads to instead.",
       "Der gewählte Ordner ist eine Verknüpfung. Wähle stattdessen den Ordner, auf den sie "
       "zeigt.",
       FailureLook::error},
      {"a second launcher holds the store", facts(ErrorKind::already_running, true),
       "Vendrel is already running.", "Vendrel läuft bereits.", FailureLook::error},
      {"anything else", facts(ErrorKind::other, true), "Something went wrong. View details",
       "Fehler aufgetreten. Details anzeigen", FailureLook::error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FailureLine english = failure_line(Language::english, c.facts);
    const FailureLine german = failure_line(Language::german, c.facts);
    EXPECT_EQ(english.text, c.english);
    EXPECT_EQ(german.text, c.german);
    // The look must not depend on the language, so both lines are held to the same value.
    EXPECT_EQ(english.look, c.look);
    EXPECT_EQ(german.look, c.look);
  }
}

}  // namespace
}  // namespace vendrel::gui
