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


class StoryEnded(Exception):
    pass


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

    def reach(self, predicate, timeout, failed_shot, why):
        """Waits for `predicate`; on time-out keeps a screenshot and ends the story with `why`."""
        if not wait_until(predicate, timeout):
            self.shot(failed_shot)
            raise StoryEnded(why)

    def shown(self, name, click=None, settle=0.8):
        """`click` (a point), then the screen kept as `name`."""
        if click is not None:
            self.click(*click)
        time.sleep(settle)
        self.shot(name)

    def offline(self):
        self.window = self.find_window(30)
        if self.window is None:
            print("story: the launcher window did not open")
            return 1
        try:
            self.reach(lambda: self.line_in(ERROR), 60, "no-error", "no error line without the "
                       "service")
        except StoryEnded as ended:
            print(f"story: {ended}")
            return 1
        self.shown("service-unreachable-german", settle=0.5)
        return 0

    def online(self):
        L = self.layout
        self.window = self.find_window(30)
        try:
            # Once the status answers again the launcher checks by itself: the error goes and
            # the update is offered with what it fetches.
            self.reach(lambda: not self.line_in(ERROR), 120, "not-recovered",
                       "the launcher did not check again once the service was back")
            self.shown("recovered-update-offered-german", settle=1.0)
            installed = self.active_build()
            self.click(*centre(L.main))
            self.reach(lambda: self.active_build() not in (None, installed), 120,
                       "update-failed", "the update did not install")
            self.shown("updated-german", settle=1.5)
            self.click(*centre(L.main))
            self.reach(lambda: self.active_build() == installed, 60, "no-rollback",
                       "the failed update was not rolled back")
            self.shown("rolled-back-german", settle=1.5)
            self.shown("rolled-back", click=L.en)
            if not self.check_again():
                raise StoryEnded("no Check again in the details")
            self.shown("update-held-back", settle=4.0)
            self.shown("update-held-back-german", click=L.de)
            self.publish_tampered("3.0.0")
            if not self.check_again():
                raise StoryEnded("no Check again in the details")
            self.reach(lambda: self.line_in(ERROR), 60, "not-refused",
                       "the tampered release was not refused")
            self.shown("release-unverified-german")
            self.shown("release-unverified", click=L.en)
            if self.active_build() != installed:
                raise StoryEnded("the installed game changed")
        except StoryEnded as ended:
            print(f"story: {ended}")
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
