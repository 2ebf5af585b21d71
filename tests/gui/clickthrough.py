#!/usr/bin/env python3
"""Clicks a running launcher window through an install and a game session, the way a player
would, and keeps a screenshot of each step. Used by ./scripts/demo on a machine without a
display, where the demo runs the launcher under Xvfb.

    clickthrough.py --display :N --data-folder DIR --library DIR --record FILE --out DIR

The launcher must have been started with VENDREL_SAMPLE_RECORD=FILE and
VENDREL_SAMPLE_EXIT_AFTER_MS set, so the sample game ends by itself.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_common  # noqa: E402
from gui_common import (ACCENT, ACCENT_HOVER, LINES, WINDOW_H, WINDOW_W, Layout, Shot,  # noqa: E402
                        centre, wait_until)


class Driver:
    def __init__(self, args):
        self.args = args
        self.env = dict(os.environ, DISPLAY=args.display)
        self.window = None
        self.count = 0
        os.makedirs(args.out, exist_ok=True)

    def find_window(self, timeout):
        return gui_common.find_window(self.env, timeout)

    def click(self, x, y):
        gui_common.click(self.env, self.window, x, y)

    def shot(self, name):
        self.count += 1
        path = os.path.join(self.args.out, f"{self.count:02d}-{name}.png")
        subprocess.run(["import", "-window", self.window, path], env=self.env, check=True,
                       capture_output=True)
        print(f"  screenshot {path}")
        return Shot(path)

    def wait_for_progress(self, layout, timeout):
        """Screenshots until one shows the progress bar a fifth filled or more (by then the
        speed and the time left show too), kept as "installing"."""
        path = os.path.join(self.args.out, "progress-probe.png")
        y = int(layout.b + 40)
        deadline = time.time() + timeout
        try:
            while time.time() < deadline:
                subprocess.run(["import", "-window", self.window, path], env=self.env,
                               check=True, capture_output=True)
                s = Shot(path)
                fill = s.runs_of(ACCENT, y, int(layout.bar_left), int(layout.bar_right), tolerance=3)
                track = s.runs_of(LINES, y, int(layout.bar_left), int(layout.bar_right), tolerance=3)
                fifth = layout.bar_left + (layout.bar_right - layout.bar_left) / 5
                if fill and track and fill[0][0] <= layout.bar_left + 2 and fill[0][1] >= fifth:
                    self.count += 1
                    kept = os.path.join(self.args.out, f"{self.count:02d}-installing.png")
                    os.replace(path, kept)
                    print(f"  screenshot {kept}")
                    return True
                time.sleep(0.3)
        finally:
            if os.path.exists(path):
                os.remove(path)
        return False

    def wait_file(self, path, timeout):
        return wait_until(lambda: os.path.exists(path), timeout)

    def run(self):
        layout = Layout(WINDOW_W, WINDOW_H)
        self.window = self.find_window(30)
        if self.window is None:
            print("clickthrough: the launcher window did not open")
            return 1
        if not self.wait_file(os.path.join(self.args.data_folder, "latest.json"), 30):
            self.shot("no-release")
            print("clickthrough: the launcher found no release")
            return 1
        time.sleep(1.0)
        self.shot("install")
        self.click(*centre(layout.main))
        time.sleep(0.8)
        dialog = self.shot("install-welcome")
        start = dialog.box_of(ACCENT, (WINDOW_W / 2 - 270, 120, WINDOW_W / 2 + 270, 520), tolerance=1)
        if start is None:
            print("clickthrough: no Start installation button")
            return 1
        self.click(*centre(start))
        # The download runs under the demo's speed limit: keep a screen of it in progress.
        if not self.wait_for_progress(layout, 60):
            self.shot("no-progress")
            print("clickthrough: the download never showed its progress")
            return 1
        installed = os.path.join(self.args.library, ".vendrel", "installed.json")
        if not self.wait_file(installed, 300):
            self.shot("install-failed")
            print("clickthrough: the install did not finish")
            return 1
        time.sleep(1.5)
        self.shot("installed")
        self.click(*centre(layout.main))
        if not self.wait_file(self.args.record, 60):
            self.shot("no-game")
            print("clickthrough: the game did not start")
            return 1
        time.sleep(1.0)
        self.shot("game-running")
        for _ in range(30):
            time.sleep(1.0)
            s = self.shot("after-game")
            p = s.at(layout.main[0] + 30, layout.main[1] + 10)
            if any(all(abs(p[k] - c[k]) <= 3 for k in range(3)) for c in (ACCENT, ACCENT_HOVER)):
                print("clickthrough: installed, played, and back at the main screen")
                return 0
        print("clickthrough: the window did not come back after the game")
        return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--display", required=True)
    parser.add_argument("--data-folder", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--out", required=True)
    return Driver(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
