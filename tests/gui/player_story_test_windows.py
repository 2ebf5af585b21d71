#!/usr/bin/env python3
"""The Windows edition's side of player_story_test.py: the same stretch of a player's life
(a first start without the service, the launcher checking again by itself once it is back, a
failed update rolled back, the update held back, a tampered release), read in German and
English by the accessibility reader in a process of its own, the launcher under Wine and Xvfb.

    player_story_test_windows.py --build BUILD --source SOURCE --launcher EXE --game EXE
                                 --publish NATIVE_PUBLISH --credentials DIR --wine WINE
                                 --reader EXE

Ends with "N passed, N failed"; exits 77 (skipped) when Xvfb or Wine's display cannot start.
"""

import argparse
import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility_test_windows import Run as ReaderRun  # noqa: E402
from accessibility_test_windows import find, parse_tree  # noqa: E402
from gui_common import ACCENT, ERROR, wait_until  # noqa: E402
from player_story_test import (HELD_BACK, INSTALLED_1, ROLLED_BACK, UNREACHABLE,  # noqa: E402
                               UNVERIFIED, drawn_over)


def text(name):
    return f'static text "{name}"'


class Story(ReaderRun):
    def __init__(self, args):
        super().__init__(args)
        self.work = os.path.join(args.build, "player-story-test-windows")
        self.shots = os.path.join(self.work, "screenshots")
        self.prefix = os.path.join(self.work, "prefix")

    def read(self, *steps, timeout=60):
        # The reader's arguments carry German letters and the middle dot.
        try:
            r = subprocess.run(self.reader_argv(steps, timeout),
                               env=self.wine_env(LANG="C.UTF-8", LC_ALL="C.UTF-8"),
                               capture_output=True, timeout=timeout * 4 + 60)
        except subprocess.TimeoutExpired:
            return False, "", "the reader did not end"
        return r.returncode == 0, r.stdout.decode("utf-8", "replace"), r.stderr.decode(
            "utf-8", "replace")

    def language(self, code):
        name, settings = ("Deutsch", "Einstellungen") if code == "de" else ("English", "Settings")
        return self.read("press", name, "wait", f'push button "{settings}"')[0]

    def check_for_updates(self, code):
        settings, check, done = (("Einstellungen", "Updates suchen", "Fertig") if code == "de"
                                 else ("Settings", "Check for updates", "Done"))
        ok, _, err = self.read("press", settings, "wait", f'push button "{check}"',
                               "press", check, "press", done, "wait", f'push button "{settings}"')
        return ok

    def scenario(self):
        key = os.path.join(self.args.credentials, "release.key")
        service = self.publish(self.args.publish, key, "windows-x64", self.args.game,
                               self.args.launcher, self.args.source)
        if self.write_settings({"german": True}) is None:
            return
        # Every game this launcher starts exits at once with code 3.
        self.start([self.args.wine, self.args.launcher], "launcher.log", cwd=self.work,
                   env=self.wine_env(LANG="de_DE.UTF-8", LC_ALL="C.UTF-8",
                                     VENDREL_SAMPLE_EXIT="3"))
        self.window = self.find_window(60)
        if not self.check("the window opens", self.window is not None):
            return

        # 1. No service: told so in German, and in English after the switch.
        ok, _, err = self.read("wait", text(UNREACHABLE["de"]), "wait",
                               'push button "Erneut versuchen"', timeout=90)
        self.check("without the service the German line says it cannot be reached", ok, err)
        self.check("in the error colour", self.status_line_in(ERROR))
        self.screenshot("de-service-unreachable")
        self.language("en")
        ok, _, err = self.read("wait", text(UNREACHABLE["en"]), "wait", 'push button "Try again"')
        self.check("and in English", ok, err)
        self.screenshot("en-service-unreachable")
        self.language("de")

        # 2. The service comes back: once the status answers, the check runs again by itself.
        if not self.check("the local service starts on localhost:8443",
                          self.serve(service, self.args.source, self.args.credentials)):
            return
        ok, out, err = self.read("wait", 'push button "Installieren"', timeout=120)
        self.check("the launcher checks again by itself and offers the install",
                   ok and find(parse_tree(out), "static text", UNREACHABLE["de"]) is None, err)
        self.screenshot("de-recovered-install")
        ok, _, err = self.read("press", "Installieren", "wait",
                               'push button "Installation starten"', "press",
                               "Installation starten", "wait", text(INSTALLED_1["de"]),
                               timeout=180)
        if not self.check("version 1.0.0 installs", ok, err):
            return

        # 3. An update whose game fails at once.
        self.publish_version(self.args.publish, key, "windows-x64", "2.0.0")
        self.check_for_updates("de")
        ok, _, err = self.read("wait", text("Installiert  ·  v2.0.0"), timeout=180)
        if not self.check("the check updates to 2.0.0", ok, err):
            return
        ok, _, err = self.read("press", "Spielen", "wait", text(ROLLED_BACK["de"]), "wait",
                               text(INSTALLED_1["de"]), timeout=90)
        self.check("the failed start reads as a German notice naming both versions, above the "
                   "installed version", ok, err)
        self.check("in the notice colour, not the error colour",
                   self.status_line_in(ACCENT) and not self.status_line_in(ERROR, seconds=0))
        self.screenshot("de-rolled-back")
        self.language("en")
        ok, _, err = self.read("wait", text(ROLLED_BACK["en"]), "wait", text(INSTALLED_1["en"]),
                               "wait", 'push button "Update"')
        self.check("and in English, with the update still offered", ok, err)
        self.screenshot("en-rolled-back")
        ok, _, err = self.read("press", "Details", "wait", 'dialog "Details"', "wait",
                               text("Vendrel exited with exit code: 3"), "wait",
                               text(ROLLED_BACK["en"]))
        self.check("Details keep the game's exit under the notice", ok, err)
        ok, _, err = self.read("wait", 'push button "Open log folder"')
        self.check("and offer the log's folder", ok, err)
        self.check_the_log()
        self.settle(1.0)
        self.screenshot("en-rolled-back-details")
        self.read("press", "Close", "wait", 'push button "Settings"')

        self.check_for_updates("en")
        ok, _, err = self.read("wait", text(HELD_BACK["en"]), timeout=90)
        self.check("the next check says the update was held back, in English", ok, err)
        self.check("as a notice", self.status_line_in(ACCENT) and not self.status_line_in(ERROR, seconds=0))
        self.screenshot("en-update-held-back")
        self.language("de")
        ok, _, err = self.read("wait", text(HELD_BACK["de"]), "wait",
                               'push button "Aktualisieren"')
        self.check("and in German, naming the German button", ok, err)
        self.screenshot("de-update-held-back")

        # 4. A release with a broken signature.
        stores = glob.glob(os.path.join(self.prefix, "drive_c", "**", ".vendrel",
                                        "installed.json"), recursive=True)
        before = open(stores[0]).read() if stores else None
        self.publish_version(self.args.publish, key, "windows-x64", "3.0.0")
        self.tamper_with_the_signature()
        self.check_for_updates("de")
        ok, _, err = self.read("wait", text(UNVERIFIED["de"]), timeout=90)
        self.check("a tampered release is refused as unverified, in German", ok, err)
        self.screenshot("de-release-unverified")
        self.language("en")
        ok, _, err = self.read("wait", text(UNVERIFIED["en"]))
        self.check("and in English", ok, err)
        self.screenshot("en-release-unverified")
        self.check("the installed game is unchanged",
                   before is not None and open(stores[0]).read() == before, f"{stores}")

        # The pointer put on the status text ("Online  ·  1 player", right-aligned 160 points
        # left of the content's right edge): the group tooltip shows under it.
        ok, _, err = self.read("wait", text("Online  ·  1 player"))
        if self.check("the status text is read", ok, err):
            right, q = self.layout.right - 160, self.layout.q
            self.xdotool("mousemove", "--window", self.window, "600", "220")
            self.settle(1.0)
            resting = self.screenshot("en-status-resting")
            self.xdotool("mousemove", "--window", self.window, str(int(right - 40)), str(q))
            below = (int(right - 100), q + 7, int(right + 120), q + 52)
            self.check("hovering the status text shows the group tooltip under it",
                       wait_until(lambda: drawn_over(self.screenshot("en-status-hovered"),
                                                     resting, below) >= 80, 20))

    def check_the_log(self):
        """The log in the prefix's LocalAppData\\VendrelLauncher\\logs tells what happened, without
        a path outside the data folder."""
        path = os.path.join(self.local_app_data() or "", "VendrelLauncher", "logs", "launcher.log")
        logged = ""
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                logged = f.read()
        self.check("the log holds the failed game with its cause",
                   "Job Play failed: " in logged and "Vendrel exited with exit code: 3" in logged,
                   logged[-2000:])
        self.check("and the service's answers with their status codes",
                   "/updates/stable/manifest.json answered 200" in logged, logged[-2000:])
        self.check("and no path in the player's folders", "\\users\\" not in logged.lower(),
                   logged[-2000:])


def main():
    parser = argparse.ArgumentParser()
    for name in ("--build", "--source", "--launcher", "--game", "--publish", "--credentials",
                 "--wine", "--reader"):
        parser.add_argument(name, required=True)
    parser.add_argument("--out")
    return Story(parser.parse_args()).main()


if __name__ == "__main__":
    sys.exit(main())
