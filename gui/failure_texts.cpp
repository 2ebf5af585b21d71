/*
 * Turns a failure's kind and facts into the one line the player reads, and says which look it
 * gets. kind_texts holds a fixed pair of sentences per case. failure_line first adjusts the kind,
 * then answers early where a version is missing or the room figures are known, and otherwise picks
 * the language and fills in the versions. The early answers come before the general path because
 * its sentences would have gaps there or say less.
 */
#include "gui/failure_texts.h"

namespace vendrel::gui {
namespace {

// Replaces each "{name}" by `value`; an empty value leaves the words around it as they are
// written for the case without one.
void fill(std::string& text, std::string_view name, std::string_view value) {
  // The search resumes behind the inserted value, so a value that itself contains the name cannot
  // make the loop endless. In "Version {latest} did", "2.0.0" goes in at 8 and the search goes on
  // from 13.
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    text.replace(at, name.size(), value);
    at += value.size();
  }
}

}  // namespace

// The views point at string literals, so they stay valid after the return. Only unreachable and
// unverified read `installed`. The switch has no default, which lets a compiler warn when a new
// kind lacks a case.
KindTexts kind_texts(ErrorKind kind, bool installed) {
  switch (kind) {
    case ErrorKind::other:
      return {"Something went wrong. View details", "Fehler aufgetreten. Details anzeigen"};
    case ErrorKind::stopped:
      return {"Stopped. What was downloaded is kept for next time.",
              "Angehalten. Bereits Geladenes bleibt für das nächste Mal."};
    case ErrorKind::not_found:
      return {"A file or folder the launcher needs is missing.",
              "Eine benötigte Datei oder ein Ordner fehlt."};
    case ErrorKind::already_running:
      return {"Vendrel is already running.", "Vendrel läuft bereits."};
    case ErrorKind::disk_full:
      return {"The disk is full. Free some space and try again.",
              "Der Datenträger ist voll. Gib Speicherplatz frei und versuche es erneut."};
    case ErrorKind::no_room:
      return {"Not enough free space for the game. Free some space or choose another folder.",
              "Nicht genug freier Speicherplatz. Gib Speicherplatz frei oder wähle einen "
              "anderen Ordner."};
    case ErrorKind::damaged:
      return {"Some game files are damaged. Run Verify & repair.",
              "Einige Spieldateien sind beschädigt. Wähle „Prüfen und reparieren“."};
    case ErrorKind::unreachable:
      if (installed)
        return {"Update service unavailable. Your game is still installed.",
                "Updates nicht erreichbar. Dein Spiel bleibt installiert."};
      return {"The update service cannot be reached. Check your connection and try again.",
              "Der Update-Dienst ist nicht erreichbar. Prüfe deine Verbindung und versuche es "
              "erneut."};
    case ErrorKind::unverified:
      if (installed)
        return {"The update could not be verified and was not installed. Your game is unchanged.",
                "Das Update konnte nicht überprüft werden und wurde nicht installiert. Dein "
                "Spiel ist unverändert."};
      return {"The download could not be verified. Nothing was installed.",
              "Der Download konnte nicht überprüft werden. Es wurde nichts installiert."};
    // The placeholders must be spelled exactly as failure_line passes them to fill; a misspelt one
    // would reach the player as written.
    case ErrorKind::rolled_back:
      return {"Vendrel {failed} did not start. Version {installed} was restored.",
              "Vendrel {failed} ist nicht gestartet. Version {installed} wurde "
              "wiederhergestellt."};
    case ErrorKind::held_back:
      return {
          "Version {latest} did not start last time, so it was not installed again. "
          "Select Update to try again.",
          "Version {latest} ist zuletzt nicht gestartet und wurde nicht erneut installiert. "
          "Wähle „Aktualisieren“, um es noch einmal zu versuchen."};
    case ErrorKind::game_failed:
      return {"Vendrel ended with an error.", "Vendrel wurde mit einem Fehler beendet."};
    case ErrorKind::inside_folder:
      return {"The new folder is inside the game folder. Choose a folder elsewhere.",
              "Der neue Ordner liegt im Spielordner. Wähle einen Ordner an anderer Stelle."};
    case ErrorKind::not_empty:
      return {"The chosen folder is not empty. Choose an empty folder for the game.",
              "Der gewählte Ordner ist nicht leer. Wähle einen leeren Ordner für das Spiel."};
    case ErrorKind::linked_path:
      return {"The chosen folder is a link. Choose the folder it leads to instead.",
              "Der gewählte Ordner ist eine Verknüpfung. Wähle stattdessen den Ordner, auf den "
              "sie zeigt."};
  }
  // Reached only by a value with no case above; both views are then empty.
  return {};
}

FailureLine failure_line(Language language, const FailureFacts& facts) {
  // A copy, because the next step may change the kind and the steps after it must read the changed
  // one. An offline check of an installed game with kind other ends as "Update service
  // unavailable. Your game is still installed.", while unverified keeps its own sentence.
  ErrorKind kind = facts.kind;
  // A check that could not finish while a game is installed: the game is still there to play,
  // whatever stopped the check, unless the service sent something it refused.
  if (facts.offline && facts.installed && kind == ErrorKind::other) kind = ErrorKind::unreachable;
  // Without the versions the sentence would name nothing: the plain words instead.
  if (kind == ErrorKind::rolled_back &&
      (facts.failed_version.empty() || facts.installed_version.empty())) {
    return {language == Language::german
                ? "Das Update ist nicht gestartet. Die vorherige Version wurde wiederhergestellt."
                : "The update did not start. The previous version was restored.",
            FailureLook::notice};
  }
  // With an empty version the general sentence would have a hole after its first word, "Version",
  // so this one names none.
  if (kind == ErrorKind::held_back && facts.latest_version.empty()) {
    return {language == Language::german
                ? "Die vorherige Version wurde wiederhergestellt. Wähle „Aktualisieren“, um es "
                  "noch einmal zu versuchen."
                : "The previous version was restored. Select Update to try again.",
            FailureLook::notice};
  }
  // The figures say more than the sentence: how much, and how much is there.
  if (kind == ErrorKind::no_room && facts.room)
    return {no_room_line(language, facts.room->required, facts.room->free), FailureLook::error};
  // For no_room this is reached only when there are no figures.
  const KindTexts texts = kind_texts(kind, facts.installed);
  // A string of its own, since fill edits in place and the views point at constants.
  std::string text(language == Language::german ? texts.german : texts.english);
  // A fill leaves a text without its placeholder unchanged, so all three can run whatever the
  // kind.
  fill(text, "{failed}", facts.failed_version);
  fill(text, "{installed}", facts.installed_version);
  fill(text, "{latest}", facts.latest_version);
  const bool notice = kind == ErrorKind::rolled_back || kind == ErrorKind::held_back;
  return {std::move(text), notice ? FailureLook::notice : FailureLook::error};
}

}  // namespace vendrel::gui
