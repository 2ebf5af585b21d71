#!/usr/bin/env python3
"""The second half of ./scripts/demo --headless: what the player is told when things go wrong,
one screenshot each. The demo starts the launcher (German, every game exiting with code 3)
while the service is down and a newer release waits in its folder, runs `--phase offline`,
starts the service again and runs `--phase online`:

- offline: the line says the update service cannot be reached;
- online: the launcher checks again by itself and offers the update with its size; the update
  installs, its game fails at once and the build before it comes back, told as a notice in
  German and English, with the game's exit under Details; "Check again" holds the failed
  update back; a release with a broken signature is refused as unverified.

    story_clickthrough.py --phase offline|online --display :N --data-folder DIR --library DIR
                          --out DIR [--publish EXE --key FILE --service DIR --game DIR
                          --launcher-package DIR]
"""

import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from clickthrough import Driver  # noqa: E402
from gui_common import (ACCENT, ERROR, WINDOW_H, WINDOW_W, Layout, Shot, centre,  # noqa: E402
                        publish_next, status_line_in, tamper_with_signature, wait_until)


class Story(Driver):
    def __init__(self, args):
        super().__init__(args)
        self.layout = Layout(WINDOW_W, WINDOW_H)
        # Numbered after the click-through's own screenshots.
        self.count = len([n for n in os.listdir(args.out) if n.endswith(".png")])

    def line_in(self, colour):
        path = os.path.join(self.args.out, "line-probe.png")
        subprocess.run(["import", "-window", self.window, path], env=self.env, check=True,
                       capture_output=True)
        found = status_line_in(Shot(path), self.layout, colour)
        os.remove(path)
        return found

    def active_build(self):
        try:
            with open(os.path.join(self.args.library, ".vendrel", "installed.json")) as f:
                return json.load(f).get("active")
        except (OSError, ValueError):
            return None

    def publish_tampered(self, version):
        publish_next(self.args.publish, self.args.key, self.args.service, "linux-x64",
                     self.args.game, self.args.launcher_package, version)
        tamper_with_signature(self.args.service)

    def check_again(self):
        """The line's Details, then the dialog's accent button, Check again."""
        L = self.layout
        self.click(*L.error_line)
        time.sleep(0.8)
        dialog = self.shot("details")
        # The first row with a wide run of the accent is the top of the button; the notice
        # above it is in the accent too, but only as letters.
        for y in range(120, 520):
            runs = [r for r in dialog.runs_of(ACCENT, y, int(WINDOW_W / 2 - 270),
                                              int(WINDOW_W / 2 + 270), tolerance=1)
                    if r[1] - r[0] > 60]
            if runs:
                self.click((runs[0][0] + runs[0][1]) / 2, y + 12)
                return True
        return False

    def offline(self):
        self.window = self.find_window(30)
        if self.window is None:
            print("story: the launcher window did not open")
            return 1
        if not wait_until(lambda: self.line_in(ERROR), 60):
            print("story: no error line without the service")
            return 1
        time.sleep(0.5)
        self.shot("service-unreachable-german")
        return 0

    def online(self):
        L = self.layout
        self.window = self.find_window(30)
        # Once the status answers again the launcher checks by itself: the error goes and the
        # update is offered with what it fetches.
        if not wait_until(lambda: not self.line_in(ERROR), 120):
            self.shot("not-recovered")
            print("story: the launcher did not check again once the service was back")
            return 1
        time.sleep(1.0)
        self.shot("recovered-update-offered-german")
        installed = self.active_build()
        self.click(*centre(L.main))
        if not wait_until(lambda: self.active_build() not in (None, installed), 120):
            self.shot("update-failed")
            print("story: the update did not install")
            return 1
        updated = self.active_build()
        time.sleep(1.5)
        self.shot("updated-german")
        self.click(*centre(L.main))
        if not wait_until(lambda: self.active_build() == installed, 60):
            self.shot("no-rollback")
            print("story: the failed update was not rolled back")
            return 1
        time.sleep(1.5)
        self.shot("rolled-back-german")
        self.click(*L.en)
        time.sleep(0.8)
        self.shot("rolled-back")
        if not self.check_again():
            print("story: no Check again in the details")
            return 1
        time.sleep(4.0)
        self.shot("update-held-back")
        self.click(*L.de)
        time.sleep(0.8)
        self.shot("update-held-back-german")
        self.publish_tampered("3.0.0")
        if not self.check_again():
            print("story: no Check again in the details")
            return 1
        if not wait_until(lambda: self.line_in(ERROR), 60):
            self.shot("not-refused")
            print("story: the tampered release was not refused")
            return 1
        time.sleep(0.8)
        self.shot("release-unverified-german")
        self.click(*L.en)
        time.sleep(0.8)
        self.shot("release-unverified")
        if self.active_build() != installed or updated == installed:
            print("story: the installed game changed")
            return 1
        print("story: recovered, updated, rolled back, held back and refused a tampered release")
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--phase", choices=("offline", "online"), required=True)
    parser.add_argument("--display", required=True)
    parser.add_argument("--data-folder", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--out", required=True)
    for name in ("--publish", "--key", "--service", "--game", "--launcher-package"):
        parser.add_argument(name)
    args = parser.parse_args()
    story = Story(args)
    return story.offline() if args.phase == "offline" else story.online()


if __name__ == "__main__":
    sys.exit(main())
