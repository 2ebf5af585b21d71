#!/usr/bin/env python3
"""The Windows edition's window under Wine and Xvfb, driven like a player would drive it,
against the real local update service publishing the Windows sample game.

    gui_test_windows.py --build BUILD --source SOURCE --launcher EXE --game EXE
                        --publish NATIVE_PUBLISH --credentials DIR --wine WINE [--out DIR]

DIR of --credentials holds the development key pair and certificate authority the build
trusts (release.key, ca.pem, ca.key). The launcher runs in a Wine prefix of its own, made fresh
for every run, so its data folder and game folder start empty. Takes a screenshot of every
step (kept in BUILD/gui-test-windows/screenshots unless --out says otherwise; the path is
printed). Ends with "N passed, N failed"; exits 77 (skipped) when Xvfb or Wine's display
cannot start.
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
from gui_common import (ACCENT, BACKDROP_ALPHA, ERROR, MIN_H, MIN_W, WINDOW_H,  # noqa: E402
                        WINDOW_W, Layout, Session, centre, close_to, focus_ring_drawn)


def windows_path(path):
    """The path as Windows programs under Wine see it: the Unix root is drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Run(Session):
    def __init__(self, args):
        work = os.path.join(args.build, "gui-test-windows")
        super().__init__(work, args.out or os.path.join(work, "screenshots"))
        self.args = args
        self.prefix = os.path.join(work, "prefix")
        server = os.path.join(os.path.dirname(os.path.realpath(args.wine)), "wineserver")
        self.wineserver = server if os.access(server, os.X_OK) else shutil.which("wineserver")

    def wine_env(self, **extra):
        return super().wine_env(self.prefix, **extra)

    def end_wine(self):
        """Ends every program of this test's own prefix, and its wineserver."""
        if self.wineserver and os.path.exists(self.prefix):
            subprocess.run([self.wineserver, "-k"], env=self.wine_env(), capture_output=True)
            subprocess.run([self.wineserver, "-w"], env=self.wine_env(), capture_output=True,
                           timeout=30)

    def make_prefix(self):
        os.makedirs(self.prefix)
        try:
            r = subprocess.run([self.args.wine, "wineboot", "--init"], env=self.wine_env(),
                               capture_output=True, timeout=180)
            if self.wineserver:
                subprocess.run([self.wineserver, "-w"], env=self.wine_env(), capture_output=True,
                               timeout=60)
        except subprocess.TimeoutExpired:
            return False
        return r.returncode == 0 and os.path.exists(os.path.join(self.prefix, "system.reg"))

    def local_app_data(self):
        found = glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Local"))
        found = [f for f in found if "/Public/" not in f]
        return found[0] if found else None

    def write_settings(self, settings):
        """settings.json in the launcher's data folder of the prefix; its path, or None when the
        prefix has no local application data folder."""
        base = self.local_app_data()
        if not self.check("the prefix has a local application data folder", base is not None):
            return None
        data_folder = os.path.join(base, "VendrelLauncher")
        os.makedirs(data_folder, exist_ok=True)
        path = os.path.join(data_folder, "settings.json")
        with open(path, "w") as f:
            json.dump(settings, f)
        return path

    # -- the run ---------------------------------------------------------------------------
    def main(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.shots, exist_ok=True)
        if not os.path.exists(os.path.join(self.args.credentials, "release.key")):
            print("SKIPPED: this build trusts a publisher's key; the test signs with the "
                  "development key only")
            return 77
        if not os.access(self.args.publish, os.X_OK):
            print(f"not ok - the native publishing tool {self.args.publish} exists: build the "
                  "Linux edition whose development credentials this build trusts")
            return 1
        if not self.start_display():
            print("SKIPPED: Xvfb cannot start on this machine")
            return 77
        print(f"Screenshots of this run: {self.shots}")
        try:
            if not self.make_prefix():
                print("SKIPPED: Wine cannot start a prefix on this display")
                return 77
            self.scenario()
            self.resize_scenario()
        finally:
            self.end_wine()
            self.stop_all()
        print(f"Screenshots of this run: {self.shots}")
        return self.summary()

    def start_launcher(self, *wine_argv):
        record = os.path.join(self.work, "game-record.txt")
        return self.start([self.args.wine, *wine_argv], "launcher.log", cwd=self.work,
                          env=self.wine_env(LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8",
                                            VENDREL_SAMPLE_EXIT_AFTER_MS="4000",
                                            VENDREL_SAMPLE_RECORD=windows_path(record)))

    def scenario(self):
        L = self.layout
        service = self.publish(self.args.publish, os.path.join(self.args.credentials, "release.key"),
                               "windows-x64", self.args.game, self.args.launcher, self.args.source)
        if not self.check("the local service starts on localhost:8443",
                          self.serve(service, self.args.source, self.args.credentials)):
            return
        record = os.path.join(self.work, "game-record.txt")
        # Only the speed limit is chosen, so the download lasts long enough to be cancelled;
        # every other setting keeps its default.
        settings_path = self.write_settings({"limit_mib": 1})
        if settings_path is None:
            return
        data_folder = os.path.dirname(settings_path)
        base = os.path.dirname(data_folder)
        launcher = self.start_launcher(self.args.launcher)
        self.window = self.find_window(60)
        if not self.check("the window opens, titled Vendrel Launcher", self.window is not None):
            return
        size = self.window_size()
        self.check("the window's inner size is 1024 x 640", size == (WINDOW_W, WINDOW_H), f"{size}")

        latest = os.path.join(data_folder, "latest.json")
        self.check("the start-up check fetches and records the release",
                   self.wait_for(lambda: os.path.exists(latest), 60))
        self.settle(1.5)
        s = self.screenshot("install")
        box = s.box_of(ACCENT, (0, L.b - 20, 400, L.b + 80))
        expected = tuple(round(v) for v in L.main)
        self.check("Install is a 238 x 56 accent rectangle at the main button's place",
                   box is not None and all(abs(box[i] - expected[i]) <= 1 for i in range(4)),
                   f"found {box}, expected {expected}")
        before = s.at(30, 200)
        idle = s

        # The keyboard: Tab walks the header (settings, EN, DE) to the main button, Shift+Tab
        # comes back to it from the release notes, Enter opens the dialog as a click does.
        for _ in range(4):
            self.key("Tab")
            self.settle(0.3)
        self.settle(0.3)
        ring = self.screenshot("tab-focus-on-install")
        self.check("Tab reaches the main button and draws the ring around it",
                   focus_ring_drawn(ring, s, L.main))
        self.key("Tab")
        self.settle(0.3)
        self.key("shift+Tab")
        self.settle(0.6)
        ring = self.screenshot("shift-tab-focus-on-install")
        self.check("Shift+Tab comes back to the main button",
                   focus_ring_drawn(ring, s, L.main))
        # A slow frame: Shift down, Tab down, Tab up and Shift up all arrive in one frame, and Tab
        # still comes with its Shift.
        self.key("Tab")
        self.settle(0.3)
        moved = not focus_ring_drawn(self.screenshot("tab-moves-on-again"), s, L.main)
        self.strike_in_one_frame(launcher.pid, "shift+Tab")
        self.settle(0.6)
        ring = self.screenshot("shift-tab-in-one-frame")
        self.check("Shift+Tab struck within one slow frame comes back to the main button",
                   moved and focus_ring_drawn(ring, s, L.main))
        self.key("Return")
        self.settle(1.0)
        d = self.screenshot("welcome-dialog-by-enter")
        self.check("Enter on the focused main button opens the welcome dialog",
                   not close_to(d.at(30, 200), before, 3))
        self.key("Escape")
        self.settle(0.8)

        self.click(*centre(L.main))
        self.settle(1.0)
        s = self.screenshot("install-welcome-dialog")
        after = s.at(30, 200)
        dimmed = tuple(round(c * (1 - BACKDROP_ALPHA)) for c in before)
        self.check("clicking Install dims the screen with the 0,0,0,155 backdrop",
                   close_to(after, dimmed, 3), f"before {before}, after {after}, expected {dimmed}")
        start_button = s.box_of(ACCENT, (WINDOW_W / 2 - 270, 120, WINDOW_W / 2 + 270, 520), tolerance=1)
        if not self.check("the welcome dialog shows Start installation", start_button is not None):
            return
        self.click(*centre(start_button))
        library = os.path.join(base, "Vendrel Game")
        store = os.path.join(library, ".vendrel")
        installed = os.path.join(store, "installed.json")

        # Cancel beside pause: the download stops, what it wrote stays, Install comes back.
        # Paused first, so the download cannot end on its own before the cancel lands.
        self.check("the download writes the game's files as they arrive",
                   self.wait_for(lambda: self.written_game_files(store), 60))
        self.click(*L.pause)
        self.settle(0.8)
        s = self.screenshot("paused-with-cancel")
        self.check("a round cancel button sits beside pause during the download",
                   self.cancel_button_drawn(s, idle))
        self.click(*L.cancel)
        self.check("Cancel ends the download and brings back Install",
                   self.wait_for(lambda: self.main_button_shown(self.screenshot("cancelling")), 60))
        self.settle(0.8)
        s = self.screenshot("cancelled")
        kept = self.kept_downloads(store)
        self.check("after Cancel nothing is installed and what was downloaded stays",
                   not os.path.exists(installed) and bool(kept), f"{len(kept)} kept")
        self.check("a cancel is no failure: no error line",
                   s.box_of(ERROR, (L.left, L.main[3] + 8, L.left + 400, L.main[3] + 34),
                            tolerance=40) is None)

        self.click(*centre(L.main))
        self.settle(1.0)
        s = self.screenshot("install-welcome-again")
        start_button = s.box_of(ACCENT, (WINDOW_W / 2 - 270, 120, WINDOW_W / 2 + 270, 520), tolerance=1)
        if not self.check("the welcome dialog shows Start installation again", start_button is not None):
            return
        self.click(*centre(start_button))
        self.settle(1.0)
        self.screenshot("installing")
        self.check("Start installation installs the game into the default game folder",
                   self.wait_for(lambda: os.path.exists(installed), 120))
        self.check("the game folder holds the Windows sample game",
                   bool(glob.glob(os.path.join(library, ".vendrel", "*", "Vendrel.exe")) or
                        glob.glob(os.path.join(library, "**", "Vendrel.exe"), recursive=True)))
        self.settle(1.5)
        s = self.screenshot("installed-play")
        self.check("Play is the main button", self.main_button_shown(s))

        # Play: the sample game runs four seconds and exits; the window comes back.
        self.click(*centre(L.main))
        self.check("Play starts the Windows sample game",
                   self.wait_for(lambda: os.path.exists(record), 60))
        self.settle(1.0)
        s = self.screenshot("game-running")
        self.check("no main button while the game runs",
                   s.box_of(ACCENT, (0, L.b + 20, 238 + 60, L.b + 56)) is None)
        with open(record, errors="replace") as f:
            text = f.read()
        self.check("the game runs from its build folder", "cwd=" in text and ".vendrel" in text,
                   text.strip())
        back = False
        for _ in range(40):
            time.sleep(1.0)
            window = self.find_window(1)
            if window is None:
                continue
            self.window = window
            s = self.screenshot("after-game")
            if self.main_button_shown(s):
                back = True
                break
        self.check("the window is back with its main button after the game exits", back)

    def resize_scenario(self):
        """A drag of the frame's corner in a Wine desktop, where Wine itself runs the window's
        sizing loop as Windows does: the launcher refuses to go below 790 x 528."""
        self.end_wine()
        self.start_launcher("explorer", "/desktop=vendrel-test,1280x800", self.args.launcher)
        desktop = self.find_window(60, "^vendrel-test - Wine desktop$")
        window = self.find_window(60)
        if not self.check("the window opens in a Wine desktop", desktop is not None and window is not None):
            return
        self.settle(2.0)
        outer = self.window_size(window)
        position = self.xdotool("getwindowgeometry", window).stdout
        x0, y0 = 0, 0
        for line in position.splitlines():
            if "Position:" in line:
                x0, y0 = (int(v) for v in line.split("Position:")[1].split("(")[0].strip().split(","))
        if not self.check("the window has its frame", outer is not None and outer[0] > WINDOW_W,
                          f"{outer}"):
            return
        frame_w, frame_h = outer[0] - WINDOW_W, outer[1] - WINDOW_H
        self.screenshot("desktop-before-resize", desktop)
        corner = (x0 + outer[0] - 2, y0 + outer[1] - 2)
        self.xdotool("mousemove", "--window", desktop, str(corner[0]), str(corner[1]))
        self.settle(0.3)
        self.xdotool("mousedown", "1")
        self.settle(0.3)
        for x, y in ((corner[0] - 150, corner[1] - 100), (x0 + 500, y0 + 380)):
            self.xdotool("mousemove", "--window", desktop, str(x), str(y))
            self.settle(0.3)
        self.xdotool("mouseup", "1")
        self.settle(1.5)
        outer = self.window_size(window)
        inner = None if outer is None else (outer[0] - frame_w, outer[1] - frame_h)
        self.check("a drag below 790 x 528 stops at 790 x 528", inner == (MIN_W, MIN_H), f"{inner}")
        s = self.screenshot("desktop-after-resize", desktop)
        # The screen is laid out for the smallest size: the main button sits where it belongs.
        small = Layout(MIN_W, MIN_H)
        client_x, client_y = x0 + frame_w // 2, y0 + frame_h - frame_w // 2
        box = s.box_of(ACCENT, (client_x, client_y + small.b - 20, client_x + 400,
                                client_y + small.b + 80))
        expected = (client_x + round(small.main[0]), client_y + round(small.main[1]))
        self.check("the main screen is laid out for 790 x 528",
                   box is not None and abs(box[0] - expected[0]) <= 2 and abs(box[1] - expected[1]) <= 2,
                   f"found {box}, expected the top left at {expected}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--credentials", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--out")
    return Run(parser.parse_args()).main()


if __name__ == "__main__":
    sys.exit(main())
