#!/usr/bin/python3
"""What the player is told across a stretch of his launcher's life, read in the window as a
screen reader reads it (AT-SPI2, as accessibility_test.py does), in German and in English:

- a first start without the service: the line says the service cannot be reached;
- the service comes back: the launcher checks again by itself and offers the install;
- an update whose game fails at once: the build before it is restored, and the line says so
  as a notice naming both versions, above the installed version, with the game's exit under
  Details; the next check leaves the failed update for the player to choose again;
- a release whose signature is broken: it is refused as unverified, the game stays;
- the launcher's log: "Open log folder" under Details opens its folder, and the log there holds
  what happened (the rolled-back game, the service's answers) and no path outside the data
  folder.
- moving the game: a folder that holds files is refused in the player's language, an empty one
  takes the game, and the settings follow it;
- Verify & repair says how many files it mended and what it fetched, or that nothing needed it.

    player_story_test.py --build BUILD --source SOURCE --launcher EXE --game EXE
                         --publish EXE --credentials DIR

Keeps a screenshot of each state in BUILD/player-story-test/screenshots. Ends with "N passed,
N failed"; exits 77 (skipped) without Xvfb, dbus-run-session or pyatspi.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility_test import Reader, in_a_session_bus_of_its_own  # noqa: E402
from accessibility_test import Run as ReaderRun  # noqa: E402
from gui_common import ACCENT, ERROR, WINDOW_H, Session  # noqa: E402

UNREACHABLE = {
    "de": "Der Update-Dienst ist nicht erreichbar. Prüfe deine Verbindung und versuche es erneut.",
    "en": "The update service cannot be reached. Check your connection and try again.",
}
ROLLED_BACK = {
    "de": "Vendrel 2.0.0 ist nicht gestartet. Version 1.0.0 wurde wiederhergestellt.",
    "en": "Vendrel 2.0.0 did not start. Version 1.0.0 was restored.",
}
HELD_BACK = {
    "de": "Version 2.0.0 ist zuletzt nicht gestartet und wurde nicht erneut installiert. "
          "Wähle „Aktualisieren“, um es noch einmal zu versuchen.",
    "en": "Version 2.0.0 did not start last time, so it was not installed again. Select Update "
          "to try again.",
}
UNVERIFIED = {
    "de": "Das Update konnte nicht überprüft werden und wurde nicht installiert. Dein Spiel ist "
          "unverändert.",
    "en": "The update could not be verified and was not installed. Your game is unchanged.",
}
INSTALLED_1 = {"de": "Installiert  ·  v1.0.0", "en": "Installed  ·  v1.0.0"}
NOT_EMPTY = {
    "de": "Der gewählte Ordner ist nicht leer. Wähle einen leeren Ordner für das Spiel.",
    "en": "The chosen folder is not empty. Choose an empty folder for the game.",
}
MOVE = {"de": ("Einstellungen", "Verschieben …", "Vendrel verschieben", "Wählen …", "Verschieben"),
        "en": ("Settings", "Move…", "Move Vendrel", "Browse…", "Move")}


def drawn_over(shot, before, region):
    """How many pixels of `region` the shot shows clearly changed from `before`."""
    x0, y0, x1, y1 = region
    return sum(1 for y in range(max(0, y0), min(shot.height, y1))
               for x in range(max(0, x0), min(shot.width, x1))
               if sum(abs(a - b) for a, b in zip(shot.at(x, y), before.at(x, y))) > 90)


class Story(ReaderRun):
    def __init__(self, args):
        work = os.path.join(args.build, "player-story-test")
        Session.__init__(self, work, os.path.join(work, "screenshots"))
        self.args = args

    def label(self, name):
        return self.reader.find(self.pyatspi.ROLE_LABEL, name)

    def button(self, name):
        return self.reader.find(self.pyatspi.ROLE_PUSH_BUTTON, name)

    def names(self):
        return f"{[(n.getRoleName(), n.name) for n in self.reader.controls()]}"

    def language(self, code):
        """Switches the window's language through its radio button."""
        name = "Deutsch" if code == "de" else "English"
        self.reader.press(self.reader.find(self.pyatspi.ROLE_RADIO_BUTTON, name))
        button = "Einstellungen" if code == "de" else "Settings"
        return self.wait(lambda: self.button(button) is not None, 20)

    def line_reads(self, texts, code, timeout=20):
        return self.wait(lambda: self.label(texts[code]) is not None, timeout)

    def line_starting(self, start):
        return any(n.getRole() == self.pyatspi.ROLE_LABEL and n.name.startswith(start)
                   for n in self.reader.controls())

    def in_settings(self, code, german, english):
        """Settings, the button named `german` or `english`, then the dialog closed with Done."""
        settings, press, done = (("Einstellungen", german, "Fertig") if code == "de"
                                 else ("Settings", english, "Done"))
        self.reader.press(self.button(settings))
        if not self.wait(lambda: self.button(press) is not None, 20):
            return False
        self.reader.press(self.button(press))
        self.wait(lambda: self.button(done) is not None, 5)
        self.reader.press(self.button(done))
        return self.wait(lambda: self.button(settings) is not None, 20)

    def check_for_updates(self, code):
        return self.in_settings(code, "Updates suchen", "Check for updates")

    def verify_and_repair(self, code):
        return self.in_settings(code, "Prüfen und reparieren", "Verify & repair")

    def release_history(self, code):
        """From the open release notes, the history: the four versions, newest first."""
        P = self.pyatspi
        title = "Versionsverlauf" if code == "de" else "Release history"
        self.reader.press(self.button(title))

        def listed():
            names = [n.name for n in self.reader.controls() if n.getRole() == P.ROLE_LABEL]
            versions = [n for n in names if n in ("4.0.0", "3.0.0", "2.0.0", "1.0.0")]
            return (self.reader.find(P.ROLE_DIALOG, title) is not None and
                    versions == ["4.0.0", "3.0.0", "2.0.0", "1.0.0"])
        return self.wait(listed, 30)

    def move_to(self, folder, code):
        """Settings, Move…, the folder picked through Browse, then Move."""
        P = self.pyatspi
        settings, move, title, browse, confirm = MOVE[code]
        with open(self.picked, "w") as f:
            f.write(folder + "\n")
        self.reader.press(self.button(settings))
        if not self.wait(lambda: self.button(move) is not None, 20):
            return False
        self.reader.press(self.button(move))
        if not self.wait(lambda: self.reader.find(P.ROLE_DIALOG, title) is not None, 20):
            return False
        self.reader.press(self.button(browse))
        picked = self.wait(lambda: (lambda e: e is not None and e.description == folder)(
            self.reader.find(P.ROLE_ENTRY, "Neuer Ordner" if code == "de" else "New folder")), 20)
        self.screenshot(f"{code}-move-dialog")
        self.reader.press(self.button(confirm))
        return picked and self.wait(lambda: self.reader.find(P.ROLE_DIALOG) is None, 20)

    def scenario(self):
        P = self.pyatspi
        key = os.path.join(self.args.credentials, "release.key")
        service = Session.publish(self, self.args.publish, key, "linux-x64", self.args.game,
                                  self.args.launcher, self.args.source)
        data_home = os.path.join(self.work, "xdg")
        data_folder = os.path.join(data_home, "VendrelLauncher")
        os.makedirs(data_folder)
        with open(os.path.join(data_folder, "settings.json"), "w") as f:
            json.dump({"library": os.path.join(self.work, "library"), "german": True,
                       "minimize": False}, f, indent=2)

        # A desktop whose file manager opener writes down what it was asked to open.
        tools = os.path.join(self.work, "tools")
        os.makedirs(tools, exist_ok=True)
        self.opened = os.path.join(self.work, "opened.txt")
        with open(os.path.join(tools, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened}'\n")
        os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        self.log_folder = os.path.join(self.work, "state", "VendrelLauncher")
        # The desktop's folder picker answers with the folder the test wrote down last.
        self.picked = os.path.join(self.work, "picked.txt")
        with open(os.path.join(tools, "zenity"), "w") as f:
            f.write(f"#!/bin/sh\ncat '{self.picked}'\n")
        os.chmod(os.path.join(tools, "zenity"), 0o755)

        self.reader = Reader(P, self.glib, "Vendrel Launcher")
        # Every game this launcher starts exits at once with code 3.
        self.start([self.args.launcher], "launcher.log",
                   env=self.env(XDG_DATA_HOME=data_home, LANG="de_DE.UTF-8",
                                XDG_STATE_HOME=os.path.join(self.work, "state"),
                                PATH=tools + os.pathsep + os.environ.get("PATH", ""),
                                VENDREL_SAMPLE_EXIT="3"))
        self.window = self.find_window()
        if not self.check("the window opens", self.window is not None):
            return

        # 1. No service: told so in German, and in English after the switch.
        self.check("without the service the German line says it cannot be reached",
                   self.line_reads(UNREACHABLE, "de", 60) and
                   self.button("Erneut versuchen") is not None, self.names())
        self.check("in the error colour", self.status_line_in(ERROR))
        self.screenshot("de-service-unreachable")
        self.language("en")
        self.check("and in English", self.line_reads(UNREACHABLE, "en") and
                   self.button("Try again") is not None, self.names())
        self.screenshot("en-service-unreachable")
        self.language("de")

        # 2. The service comes back: once the status answers, the check runs again by itself.
        if not self.check("the local service starts on localhost:8443",
                          self.serve(service, self.args.source, self.args.credentials)):
            return
        self.check("the launcher checks again by itself and offers the install",
                   self.wait(lambda: self.button("Installieren") is not None and
                             self.label(UNREACHABLE["de"]) is None, 120), self.names())
        self.screenshot("de-recovered-install")

        self.reader.press(self.button("Installieren"))
        self.wait(lambda: self.button("Installation starten") is not None, 20)
        self.reader.press(self.button("Installation starten"))
        if not self.check("version 1.0.0 installs",
                          self.wait(lambda: self.label(INSTALLED_1["de"]) is not None, 180),
                          self.names()):
            return

        # 3. An update whose game fails at once.
        self.publish_version(self.args.publish, key, "linux-x64", "2.0.0")
        self.check_for_updates("de")
        if not self.check("the check updates to 2.0.0",
                          self.wait(lambda: self.label("Installiert  ·  v2.0.0") is not None,
                                    180), self.names()):
            return
        self.reader.press(self.button("Spielen"))
        self.check("the failed start reads as a German notice naming both versions",
                   self.line_reads(ROLLED_BACK, "de", 60), self.names())
        self.check("the installed version stays under it",
                   self.label(INSTALLED_1["de"]) is not None, self.names())
        self.check("in the notice colour, not the error colour",
                   self.status_line_in(ACCENT) and not self.status_line_in(ERROR, seconds=0))
        self.screenshot("de-rolled-back")
        self.language("en")
        self.check("and in English", self.line_reads(ROLLED_BACK, "en") and
                   self.label(INSTALLED_1["en"]) is not None, self.names())
        self.check("the update stays offered", self.button("Update") is not None, self.names())
        self.screenshot("en-rolled-back")
        self.reader.press(self.button("Details"))
        self.check("Details keep the game's exit under the notice",
                   self.wait(lambda: self.reader.find(P.ROLE_DIALOG, "Details") is not None and
                             self.label("Vendrel exited with exit code: 3") is not None and
                             self.label(ROLLED_BACK["en"]) is not None, 20), self.names())
        self.settle(1.0)
        self.screenshot("en-rolled-back-details")
        self.open_the_log_folder()
        self.reader.press(self.button("Close"))
        self.wait(lambda: self.reader.find(P.ROLE_DIALOG) is None, 20)

        # The next check leaves the failed release alone until the player asks for it.
        self.check_for_updates("en")
        self.check("the next check says the update was held back, in English",
                   self.line_reads(HELD_BACK, "en", 60), self.names())
        self.check("as a notice", self.status_line_in(ACCENT) and not self.status_line_in(ERROR, seconds=0))
        self.screenshot("en-update-held-back")
        self.language("de")
        self.check("and in German, naming the German button",
                   self.line_reads(HELD_BACK, "de") and
                   self.button("Aktualisieren") is not None, self.names())
        self.screenshot("de-update-held-back")

        # 4. A release with a broken signature.
        installed_json = os.path.join(self.work, "library", ".vendrel", "installed.json")
        with open(installed_json) as f:
            before = f.read()
        self.publish_version(self.args.publish, key, "linux-x64", "3.0.0")
        signed = self.tamper_with_the_signature()
        self.check_for_updates("de")
        self.check("a tampered release is refused as unverified, in German",
                   self.line_reads(UNVERIFIED, "de", 60), self.names())
        self.screenshot("de-release-unverified")
        self.language("en")
        self.check("and in English", self.line_reads(UNVERIFIED, "en"), self.names())
        self.screenshot("en-release-unverified")
        with open(installed_json) as f:
            self.check("the installed game is unchanged", f.read() == before)

        # 5. Release notes of 60 lines: the dialog keeps its heading and Close in view.
        with open(os.path.join(service, "updates", "stable", "manifest.json"), "w") as f:
            f.write(signed)
        self.publish_version(self.args.publish, key, "linux-x64", "4.0.0", notes="\n".join(
            f"Line {i}: the greens run faster and the pins move every round." for i in range(60)))
        self.check_for_updates("en")
        self.wait(lambda: self.label("Installed  ·  v4.0.0") is not None, 180)
        self.reader.press(self.button("Release notes"))
        shown = self.wait(lambda: self.reader.find(P.ROLE_DIALOG, "Release notes") is not None and
                          self.button("Close") is not None, 20)
        self.settle(1.0)
        self.screenshot("en-long-release-notes")
        close = self.button("Close")
        dialog = self.reader.find(P.ROLE_DIALOG, "Release notes")
        inside = False
        if shown and close is not None and dialog is not None:
            _, top, _, height = dialog.queryComponent().getExtents(P.WINDOW_COORDS)
            _, y, _, h = close.queryComponent().getExtents(P.WINDOW_COORDS)
            inside = top >= 0 and top + height <= WINDOW_H and y + h <= WINDOW_H
        self.check("long release notes scroll inside the dialog, Close and the heading in view",
                   inside, self.names())
        # The release history inside the window: every published version, newest first.
        self.check("the release history lists every version in the window, in English",
                   self.release_history("en"), self.names())
        self.screenshot("en-release-history")
        self.reader.press(self.button("Close"))
        self.wait(lambda: self.reader.find(P.ROLE_DIALOG) is None, 20)

        # 6. Moving the game: a folder with files in it is refused, an empty one takes it.
        busy = os.path.join(self.work, "busy")
        os.makedirs(busy)
        with open(os.path.join(busy, "notes.txt"), "w") as f:
            f.write("mine")
        self.check("the move dialog takes the picked folder", self.move_to(busy, "en"),
                   self.names())
        self.check("a folder that holds files is refused, in English",
                   self.line_reads(NOT_EMPTY, "en", 60), self.names())
        self.screenshot("en-move-refused")
        self.language("de")
        self.check("and in German", self.line_reads(NOT_EMPTY, "de"), self.names())
        self.screenshot("de-move-refused")
        moved = os.path.join(self.work, "moved", "Vendrel")
        self.check("the German move dialog takes the picked folder", self.move_to(moved, "de"),
                   self.names())
        settings_json = os.path.join(data_folder, "settings.json")

        def settings_name_the_new_folder():
            with open(settings_json) as f:
                return json.load(f).get("library") == moved
        self.check("the game moves and the settings follow it",
                   self.wait(lambda: self.label("Installiert  ·  v4.0.0") is not None and
                             settings_name_the_new_folder(), 120), self.names())
        self.check("the game is in the new folder and gone from the old one",
                   os.path.exists(os.path.join(moved, ".vendrel", "installed.json")) and
                   not os.path.exists(os.path.join(self.work, "library", ".vendrel")))
        self.check("nothing of the player's in the refused folder was touched",
                   os.listdir(busy) == ["notes.txt"])
        self.screenshot("de-moved")
        self.reader.press(self.button("Versionshinweise"))
        self.wait(lambda: self.reader.find(P.ROLE_DIALOG, "Versionshinweise") is not None, 20)
        self.check("and in German", self.release_history("de"), self.names())
        self.screenshot("de-release-history")
        self.reader.press(self.button("Schließen"))
        self.wait(lambda: self.reader.find(P.ROLE_DIALOG) is None, 20)

        # 7. Verify & repair: one damaged file is mended and said so; then nothing needs it.
        with open(os.path.join(moved, ".vendrel", "installed.json")) as f:
            active = json.load(f)["active"]
        with open(os.path.join(moved, ".vendrel", active, "version.txt"), "w") as f:
            f.write("damaged\n")
        self.verify_and_repair("de")
        self.check("the repair says in German that it mended one file and what it fetched",
                   self.wait(lambda: self.line_starting("1 Datei repariert  ·  ") and
                             any(n.name.endswith(" geladen") for n in self.reader.controls()),
                             120), self.names())
        self.screenshot("de-repaired")
        self.language("en")
        self.check("and in English", self.wait(
            lambda: self.line_starting("Repaired 1 file  ·  "), 20), self.names())
        self.screenshot("en-repaired")
        self.verify_and_repair("en")
        self.check("a second check finds nothing to mend",
                   self.line_reads({"en": "All game files verified. Nothing needed repair."},
                                   "en", 120), self.names())
        self.screenshot("en-nothing-to-repair")

        # The pointer put on the status text (warped, as a remote desktop or an input tool moves
        # it, not moved by a mouse): the group tooltip shows under it.
        status = self.reader.find(P.ROLE_LABEL, "Online  ·  1 player")
        if self.check("the status text is read", status is not None, self.names()):
            x, y, w, h = status.queryComponent().getExtents(P.WINDOW_COORDS)
            self.xdotool("mousemove", "--window", self.window, "600", "220")
            self.settle(1.0)
            resting = self.screenshot("en-status-resting")
            self.xdotool("mousemove", "--window", self.window, str(int(x + w / 2)),
                         str(int(y + h / 2)))
            below = (int(x), int(y + h), int(x + w + 120), int(y + h + 45))
            self.check("hovering the status text shows the group tooltip under it",
                       self.wait(lambda: drawn_over(self.screenshot("en-status-hovered"),
                                                    resting, below) >= 80, 20))

    def open_the_log_folder(self):
        """"Open log folder" beside the details hands the log's folder to the file manager; the
        log there tells what happened, without a path outside the data folder."""
        self.reader.press(self.button("Open log folder"))
        opened = lambda: (open(self.opened).read().splitlines()
                          if os.path.exists(self.opened) else [])
        self.check("Open log folder opens the log's folder",
                   self.wait(lambda: opened() == [self.log_folder], 20), f"{opened()}")
        self.check("and says no failure", self.label("Could not open the log folder.") is None,
                   self.names())
        path = os.path.join(self.log_folder, "launcher.log")
        text = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
        self.check("the log holds the failed game with its cause",
                   "Job Play failed: " in text and "Vendrel exited with exit code: 3" in text,
                   text[-2000:])
        self.check("and the service's answers with their status codes",
                   "/updates/stable/manifest.json answered 200" in text, text[-2000:])
        self.check("and no path outside the data folder", self.work not in text, text[-2000:])


def main():
    parser = argparse.ArgumentParser()
    for name in ("--build", "--source", "--launcher", "--game", "--publish", "--credentials"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    skipped = in_a_session_bus_of_its_own(__file__, args.build)
    if skipped is not None:
        return skipped
    return Story(args).main()


if __name__ == "__main__":
    sys.exit(main())
