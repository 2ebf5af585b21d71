#!/usr/bin/env python3
"""The launcher's window under Xvfb, driven like a player would drive it, against the real
local update service publishing the sample game.

    gui_test.py --build BUILD --source SOURCE --launcher EXE --game EXE --publish EXE
                --credentials DIR [--out DIR]

Takes a screenshot of every main state and dialog (kept in DIR, default BUILD/gui-test/
screenshots; the path is printed), checks pixels and rectangles that prove the geometry and the
colours, and clicks through Install, the welcome dialog, the download with pause and resume,
Play, and the window coming back after the game. Ends with "N passed, N failed"; exits 77
(skipped) when Xvfb cannot start.
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_common import (ACCENT, BACKDROP_ALPHA, BUTTON, ERROR, LINES, WINDOW_W,  # noqa: E402
                        Session, centre, focus_ring_drawn)


class Run(Session):
    def __init__(self, args):
        work = os.path.join(args.build, "gui-test")
        super().__init__(work, args.out or os.path.join(work, "screenshots"))
        self.args = args

    def publish(self):
        key = os.path.join(self.args.credentials, "release.key")
        return super().publish(self.args.publish, key, "linux-x64", self.args.game,
                               self.args.launcher, self.args.source)

    def serve(self, service):
        return super().serve(service, self.args.source, self.args.credentials)

    def start_installation(self):
        """Install, then Start installation in the welcome dialog."""
        self.click(*centre(self.layout.main))
        self.settle()
        s = self.screenshot("install-welcome-dialog")
        start_button = s.box_of(ACCENT, (WINDOW_W / 2 - 270, 120, WINDOW_W / 2 + 270, 520), tolerance=1)
        if not self.check("the welcome dialog shows its accent button", start_button is not None):
            return False
        self.click(*centre(start_button))
        return True

    # -- the run ---------------------------------------------------------------------------
    def main(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.shots, exist_ok=True)
        if not os.path.exists(os.path.join(self.args.credentials, "release.key")):
            print("SKIPPED: this build trusts a publisher's key; the test signs with the "
                  "development key only")
            return 77
        if not self.start_display():
            print("SKIPPED: Xvfb cannot start on this machine")
            return 77
        print(f"Screenshots of this run: {self.shots}")
        try:
            self.scenario()
        finally:
            self.stop_all()
        return self.summary()

    def scenario(self):
        L = self.layout
        service = self.publish()
        data_home = os.path.join(self.work, "xdg")
        data_folder = os.path.join(data_home, "VendrelLauncher")
        library = os.path.join(self.work, "library")
        os.makedirs(data_folder)
        settings_path = os.path.join(data_folder, "settings.json")
        with open(settings_path, "w") as f:
            json.dump({"library": library, "german": False, "minimize": False, "limit_mib": 1},
                      f, indent=2)
        record = os.path.join(self.work, "game-record.txt")
        # A desktop whose web browser opener fails, for "Read all releases".
        tools = os.path.join(self.work, "tools")
        os.makedirs(tools)
        opener = os.path.join(tools, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\necho 'no web browser here' >&2\nexit 3\n")
        os.chmod(opener, 0o755)

        # Started while the service is down: the check fails.
        launcher = self.start([self.args.launcher], "launcher.log",
                   env=self.env(XDG_DATA_HOME=data_home, LANG="en_US.UTF-8",
                                PATH=tools + os.pathsep + os.environ.get("PATH", ""),
                                VENDREL_SAMPLE_EXIT_AFTER_MS="4000",
                                VENDREL_SAMPLE_RECORD=record))
        self.window = self.find_window()
        if not self.check("the window opens", self.window is not None):
            return
        geometry = self.xdotool("getwindowgeometry", self.window).stdout
        self.check("the window opens at 1024 x 640", "1024x640" in geometry, geometry.strip())
        if shutil.which("xprop"):
            hints = subprocess.run(["xprop", "-id", self.window, "WM_NORMAL_HINTS", "WM_NAME"],
                                   env=self.env(), capture_output=True, text=True).stdout
            self.check("the window asks for a minimum size of 790 x 528",
                       "minimum size: 790 by 528" in hints, hints.strip())
            self.check("the window is titled Vendrel Launcher", '"Vendrel Launcher"' in hints)
            icon = subprocess.run(["xprop", "-id", self.window, "-notype", "-f", "_NET_WM_ICON",
                                   "32c", " = $0, $1\n", "_NET_WM_ICON"],
                                  env=self.env(), capture_output=True, text=True).stdout
            self.check("the window carries the 256-pixel icon", "= 256, 256" in icon, icon[:120])
        self.settle(2.5)

        s = self.screenshot("service-down-try-again")
        box = s.box_of(ACCENT, (0, L.b - 20, 400, L.b + 80))
        expected = tuple(round(v) for v in L.main)
        self.check("main button is a 238 x 56 accent rectangle at (C.left, B)",
                   box is not None and all(abs(box[i] - expected[i]) <= 1 for i in range(4)),
                   f"found {box}, expected {expected}")
        self.check("no Play offline button with nothing installed",
                   s.box_of(LINES, L.offline, tolerance=3) is None)
        self.check("the error line is drawn in the error colour",
                   s.box_of(ERROR, (L.left, L.main[3] + 8, L.left + 400, L.main[3] + 34),
                            tolerance=40) is not None)
        before = s.at(30, 200)

        # The keyboard moves the focus; the focused hit area shows the ring: the rectangle grown
        # by 3 points, 1 point of accent (anti-aliased, so compared against the unfocused shot).
        resting = s
        self.key("Down")
        self.settle(0.5)
        s = self.screenshot("keyboard-focus-ring")

        self.check("keyboard focus draws the ring 3 points around the main button",
                   focus_ring_drawn(s, resting, L.main))
        # Tab moves on to the error line, Shift+Tab comes back: each key struck like a player
        # would, press and release at once.
        self.key("Tab")
        self.settle(0.4)
        s = self.screenshot("tab-moves-on")
        self.check("Tab moves the focus on from the main button",
                   not focus_ring_drawn(s, resting, L.main))
        self.key("shift+Tab")
        self.settle(0.4)
        s = self.screenshot("shift-tab-comes-back")
        self.check("Shift+Tab brings the focus back to the main button",
                   focus_ring_drawn(s, resting, L.main))
        # A slow frame: Shift down, Tab down, Tab up and Shift up all arrive in one frame, and Tab
        # still comes with its Shift.
        self.key("Tab")
        self.settle(0.4)
        s = self.screenshot("tab-moves-on-again")
        moved = not focus_ring_drawn(s, resting, L.main)
        self.strike_in_one_frame(launcher.pid, "shift+Tab")
        self.settle(0.6)
        s = self.screenshot("shift-tab-in-one-frame")
        self.check("Shift+Tab struck within one slow frame brings the focus back",
                   moved and focus_ring_drawn(s, resting, L.main))

        self.click(*L.error_line)
        self.settle()
        s = self.screenshot("error-details-dialog")
        after = s.at(30, 200)
        dimmed = tuple(round(c * (1 - BACKDROP_ALPHA)) for c in before)
        self.check("a dialog dims the screen with the 0,0,0,155 backdrop",
                   all(abs(after[k] - dimmed[k]) <= 3 for k in range(3)),
                   f"before {before}, after {after}, expected {dimmed}")
        self.key("Escape")
        self.settle()
        s = self.screenshot("details-closed-by-escape")
        self.check("Escape closes the dialog", s.at(30, 200) == before, f"{s.at(30, 200)}")

        # A second start, with another window over the launcher's: it is refused as before, and
        # the running launcher's window comes to the front.
        self.second_start_raises_the_window(data_home)

        # The service comes up; "Try again" runs the check.
        self.check("the local service starts on localhost:8443", self.serve(service))
        self.click(*centre(L.main))
        latest = os.path.join(data_folder, "latest.json")
        self.check("Try again fetches and records the release",
                   self.wait_for(lambda: os.path.exists(latest), 20))
        self.settle(1.0)
        s = self.screenshot("install")
        self.check("Install is the main button", self.main_button_shown(s))
        idle = s

        if not self.start_installation():
            return
        self.settle(2.0)
        s = self.screenshot("downloading")
        y = L.b + 40
        track = s.at(L.bar_right - 3, y)
        self.check("the progress track is in the line colour",
                   all(abs(track[k] - LINES[k]) <= 3 for k in range(3)), f"{track}")
        fill = s.runs_of(ACCENT, int(y), int(L.bar_left), int(L.bar_right), tolerance=3)
        self.check("the bar is filled in the accent colour from its left end",
                   bool(fill) and fill[0][0] <= L.bar_left + 2, f"{fill}")

        self.click(*L.pause)
        self.settle(0.8)
        a = self.screenshot("paused")
        time.sleep(1.5)
        b = self.screenshot("still-paused")
        fill_a = a.runs_of(ACCENT, int(y), int(L.bar_left), int(L.bar_right), tolerance=3)
        fill_b = b.runs_of(ACCENT, int(y), int(L.bar_left), int(L.bar_right), tolerance=3)
        self.check("a paused download does not advance", fill_a == fill_b, f"{fill_a} then {fill_b}")
        self.check("a round cancel button sits beside pause while the download runs",
                   self.cancel_button_drawn(a, idle))
        self.click(*L.pause)

        store = os.path.join(library, ".vendrel")
        installed = os.path.join(store, "installed.json")
        self.check("the install finishes after resuming",
                   self.wait_for(lambda: os.path.exists(installed), 90))
        self.settle(1.5)
        s = self.screenshot("installed-play")
        self.check("Play is the main button again", self.main_button_shown(s))
        off = s.box_of(LINES, (L.offline[0] - 2, L.offline[1] - 2, L.offline[2] + 2, L.offline[3] + 2),
                       tolerance=4)
        self.check("Play offline is a 134 x 38 framed button 88 points right of the main button",
                   off is not None and abs((off[2] - off[0]) - 134) <= 2 and abs((off[3] - off[1]) - 38) <= 2,
                   f"{off}")

        self.click(*L.de)
        self.settle()
        s = self.screenshot("german")
        with open(settings_path) as f:
            self.check("DE switches to German and saves it", json.load(f).get("german") is True)
        underline = s.runs_of(ACCENT, int(L.q + 13), int(L.de[0] - 14), int(L.de[0] + 14), tolerance=20)
        self.check("the current language is underlined in the accent colour", bool(underline), f"{underline}")

        self.click(*L.settings)
        self.settle()
        s = self.screenshot("settings-dialog-german")
        self.key("Escape")
        self.settle(0.4)
        self.click(*L.en)
        self.settle(0.6)

        self.click(*L.settings)
        self.settle()
        s = self.screenshot("settings-dialog")
        # The row of Check for updates, Verify & repair and Uninstall: three buttons side by side.
        uninstall = None
        for row in range(100, 560, 2):
            runs = [r for r in s.runs_of(BUTTON, row, 250, 780, tolerance=1) if r[1] - r[0] > 40]
            if len(runs) == 3:
                uninstall = ((runs[2][0] + runs[2][1]) / 2, row)
                break
        if self.check("the settings show Verify & repair and Uninstall when installed",
                      uninstall is not None):
            self.click(*uninstall)
            self.settle()
            self.screenshot("uninstall-dialog")
            self.key("Escape")
            self.settle(0.4)

        self.click(*centre(L.notes))
        self.settle()
        s = self.screenshot("release-notes-dialog")
        dialog = (WINDOW_W / 2 - 270, 60, WINDOW_W / 2 + 270, 580)
        self.check("the release notes show no failure before the link is used",
                   s.box_of(ERROR, dialog, tolerance=12) is None)
        # The first tab stop of the dialog is "Read all releases"; the opener fails.
        self.key("Tab")
        self.settle(0.4)
        self.key("Return")
        failure = self.wait_for(
            lambda: self.screenshot("releases-link-failed").box_of(ERROR, dialog, tolerance=12)
            is not None, 15)
        self.check("a browser that cannot open says so inside the release notes dialog", failure)
        self.click(30, 200)
        self.settle()
        s = self.screenshot("notes-closed-by-backdrop")
        self.check("a click on the backdrop closes the dialog", s.at(30, 200) == before,
                   f"{s.at(30, 200)}")

        # Damaged files: Play refuses with "Run Verify & repair", and the details offer it.
        packs = glob.glob(os.path.join(store, "*", "assets", "pack-*.bin"))
        if not self.check("the installed build has its asset packs", bool(packs)):
            return
        with open(packs[0], "r+b") as f:
            f.truncate(100)
        error_line = (L.left, L.main[3] + 8, L.left + 400, L.main[3] + 34)
        self.click(*centre(L.main))
        self.check("Play on a damaged build ends in the error line", self.wait_for(
            lambda: self.screenshot("damaged-build").box_of(ERROR, error_line, tolerance=40)
            is not None, 30))
        self.click(*L.error_line)
        self.settle()
        s = self.screenshot("details-offer-repair")
        repair = s.box_of(ACCENT, (WINDOW_W / 2 - 270, 120, WINDOW_W / 2 + 270, 520), tolerance=1)
        # A row across the tops of the buttons, above their labels.
        row = None if repair is None else int(repair[1]) + 5
        others = [] if row is None else [
            r for r in s.runs_of(BUTTON, row, int(repair[2]), int(WINDOW_W / 2 + 270), tolerance=1)
            if r[1] - r[0] > 40]
        self.check("the details lead with Verify & repair, then Check again and Close",
                   repair is not None and len(others) == 2, f"{repair}, {others}")
        if repair is None:
            return
        self.click(*centre(repair))
        self.check("Verify & repair mends the build: the error line gives way", self.wait_for(
            lambda: (lambda shot: self.main_button_shown(shot) and
                     shot.box_of(ERROR, error_line, tolerance=40) is None)(
                self.screenshot("repaired")), 60))

        # Play: the sample game runs four seconds and exits; the window stays and comes back.
        self.click(*centre(L.main))
        self.check("Play starts the game", self.wait_for(lambda: os.path.exists(record), 30))
        self.settle(1.0)
        s = self.screenshot("game-running")
        self.check("no main button while the game runs",
                   s.box_of(ACCENT, (0, L.b + 20, 238 + 60, L.b + 56)) is None)
        with open(record) as f:
            text = f.read()
        self.check("the game runs from the active build folder", "cwd=" in text and ".vendrel" in text)
        back = False
        for _ in range(20):
            time.sleep(1.0)
            s = self.screenshot("after-game")
            if self.main_button_shown(s):
                back = True
                break
        self.check("the main button is back after the game exits", back)
        self.check("the window is still there", self.find_window(2) is not None)

        # Uninstall from the settings: the confirmation sends the job, the game goes away.
        self.click(*L.settings)
        self.settle()
        s = self.screenshot("settings-before-uninstall")
        uninstall = None
        for row in range(100, 560, 2):
            runs = [r for r in s.runs_of(BUTTON, row, 250, 780, tolerance=1) if r[1] - r[0] > 40]
            if len(runs) == 3:
                uninstall = ((runs[2][0] + runs[2][1]) / 2, row)
                break
        if not self.check("the settings lead to the uninstall confirmation", uninstall is not None):
            return
        self.click(*uninstall)
        self.settle()
        s = self.screenshot("uninstall-confirmation")
        dialog = (WINDOW_W / 2 - 270, 120, WINDOW_W / 2 + 270, 520)
        confirm = s.box_of(ERROR, dialog, tolerance=1)
        if not self.check("the confirmation's button is drawn as destructive, not as the gold "
                          "primary", confirm is not None and
                          s.box_of(ACCENT, dialog, tolerance=1) is None):
            return
        self.click(*centre(confirm))
        self.check("confirming removes the installed game",
                   self.wait_for(lambda: not os.path.exists(installed), 30))
        self.settle(1.0)
        s = self.screenshot("uninstalled-install-again")
        self.check("the main button offers the install again", self.main_button_shown(s) and
                   s.box_of(LINES, L.offline, tolerance=3) is None)

        # Cancel beside pause: the download stops, what it wrote stays, the screen is as before.
        # The download is paused first, so it cannot end on its own before the cancel lands.
        if not self.start_installation():
            return
        self.check("the new download writes the game's files as they arrive",
                   self.wait_for(lambda: self.written_game_files(store), 30))
        self.click(*L.pause)
        self.settle(0.5)
        self.click(*L.cancel)
        self.check("Cancel ends the download and brings back Install",
                   self.wait_for(lambda: self.main_button_shown(self.screenshot("cancelling")), 30))
        self.settle(0.5)
        s = self.screenshot("cancelled")
        kept = self.kept_downloads(store)
        self.check("after Cancel nothing is installed and what was downloaded stays",
                   not os.path.exists(installed) and bool(kept), f"{len(kept)} kept")
        self.check("a cancel is no failure: no error line",
                   s.box_of(ERROR, (L.left, L.main[3] + 8, L.left + 400, L.main[3] + 34),
                            tolerance=40) is None)


    def second_start_raises_the_window(self, data_home):
        cover = self.start(["xmessage", "-geometry", "1280x800+0+0", "-title", "cover",
                            "over the launcher"], "cover.log", env=self.env())
        cover_window = self.find_window(20, "^cover$")
        if not self.check("a window covers the launcher's",
                          cover_window is not None and self.wait_for(
                              lambda: self.above(cover_window, self.window), 10)):
            cover.kill()
            return
        # Started as a player starts it again; no display of its own is needed to ask.
        env = {k: v for k, v in self.env().items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_DATA_HOME=data_home, LANG="en_US.UTF-8")
        second = subprocess.run([self.args.launcher], env=env, capture_output=True, text=True,
                                timeout=60)
        self.check("a second start ends with code 1 and \"Vendrel is already running\"",
                   second.returncode == 1 and
                   second.stderr.startswith("Vendrel is already running"),
                   f"{second.returncode} {second.stderr.strip()}")
        self.check("a second start brings the running launcher's window to the front",
                   self.wait_for(lambda: self.above(self.window, cover_window), 20),
                   f"{self.stacking()}")
        self.screenshot("raised-by-a-second-start")
        cover.terminate()
        cover.wait()

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--credentials", required=True)
    parser.add_argument("--out")
    return Run(parser.parse_args()).main()


if __name__ == "__main__":
    sys.exit(main())
