#!/usr/bin/env python3
"""The launcher's window under Xvfb, driven like a player would drive it, against the real
local update service publishing the sample game.

    gui_test.py --build BUILD --source SOURCE --launcher EXE --game EXE --publish EXE [--out DIR]

Takes a screenshot of every main state and dialog (kept in DIR, default BUILD/gui-test/
screenshots; the path is printed), checks pixels and rectangles that prove the geometry and the
colours, and clicks through Install, the welcome dialog, the download with pause and resume,
Play, and the window coming back after the game. Ends with "N passed, N failed"; exits 77
(skipped) when Xvfb cannot start.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

WINDOW_W, WINDOW_H = 1024, 640

# The palette, as the window draws it.
ACCENT = (244, 208, 130)
ACCENT_HOVER = (250, 222, 160)
LINES = (60, 82, 75)
ERROR = (255, 172, 140)
PANEL = (10, 32, 31)
BUTTON = (35, 68, 61)
BACKDROP_ALPHA = 155 / 255


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


class Layout:
    """The main screen's geometry at the window's size, as the launcher computes it."""

    def __init__(self, w, h):
        mx = clamp(0.053 * w, 38, 80)
        my = clamp(0.17 * h, 95, 132)
        self.left, self.top, self.right, self.bottom = mx, my, w - mx, h - my
        self.q = 47
        self.b = self.bottom - 110
        self.main = (self.left, self.b, self.left + 238, self.b + 56)
        off_cx = self.main[2] + 88
        self.offline = (off_cx - 67, self.b + 28 - 19, off_cx + 67, self.b + 28 + 19)
        self.bar_left = self.left
        self.bar_right = self.left + min(self.right - self.left - 290, 428)
        self.pause = (self.bar_right + 44, self.b + 40)
        self.settings = (self.right - 13, self.q)
        self.en = (self.right - 100, self.q)
        self.de = (self.right - 64, self.q)
        band = self.bottom + my / 2
        self.notes = (self.right - 160, band - 23, self.right, band + 23)
        self.error_line = (self.left + 20, self.main[3] + 12 + 8)


def centre(rect):
    return ((rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2)


class Shot:
    """A screenshot of the launcher window as RGB pixels."""

    def __init__(self, path):
        raw = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                             capture_output=True).stdout
        parts = raw.split(b"\n", 3)
        self.width, self.height = map(int, parts[1].split())
        self.data = parts[3]
        self.path = path

    def at(self, x, y):
        i = (int(y) * self.width + int(x)) * 3
        return tuple(self.data[i:i + 3])

    def box_of(self, colour, region, tolerance=2):
        """Bounding box of the pixels within `tolerance` of `colour` inside region."""
        x0, y0, x1, y1 = (int(v) for v in region)
        found = None
        for y in range(max(0, y0), min(self.height, y1)):
            row = y * self.width
            for x in range(max(0, x0), min(self.width, x1)):
                i = (row + x) * 3
                p = self.data[i:i + 3]
                if all(abs(p[k] - colour[k]) <= tolerance for k in range(3)):
                    if found is None:
                        found = [x, y, x, y]
                    else:
                        found[0] = min(found[0], x)
                        found[1] = min(found[1], y)
                        found[2] = max(found[2], x)
                        found[3] = max(found[3], y)
        return None if found is None else (found[0], found[1], found[2] + 1, found[3] + 1)

    def runs_of(self, colour, y, x0=0, x1=None, tolerance=2):
        """Horizontal runs of `colour` on row y, as (start, end) pairs."""
        x1 = self.width if x1 is None else x1
        runs, start = [], None
        for x in range(x0, x1):
            p = self.at(x, y)
            hit = all(abs(p[k] - colour[k]) <= tolerance for k in range(3))
            if hit and start is None:
                start = x
            if not hit and start is not None:
                runs.append((start, x))
                start = None
        if start is not None:
            runs.append((start, x1))
        return runs


class Run:
    def __init__(self, args):
        self.args = args
        self.work = os.path.join(args.build, "gui-test")
        self.shots = args.out or os.path.join(self.work, "screenshots")
        self.passed = 0
        self.failed = 0
        self.processes = []
        self.display = None
        self.window = None
        self.layout = Layout(WINDOW_W, WINDOW_H)
        self.shot_number = 0

    # -- bookkeeping ---------------------------------------------------------------------
    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print(f"ok - {name}")
        else:
            self.failed += 1
            print(f"not ok - {name}{': ' + detail if detail else ''}")
        return condition

    def env(self, **extra):
        e = dict(os.environ)
        e["DISPLAY"] = self.display
        e.update(extra)
        return e

    def start(self, argv, log, **kwargs):
        out = open(os.path.join(self.work, log), "wb")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, **kwargs)
        self.processes.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    # -- the display -----------------------------------------------------------------------
    def start_display(self):
        if shutil.which("Xvfb") is None:
            return False
        for number in range(91, 140):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            p = self.start(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                           "xvfb.log")
            for _ in range(100):
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    self.display = f":{number}"
                    return True
                if p.poll() is not None:
                    break
                time.sleep(0.05)
        return False

    def xdotool(self, *argv):
        return subprocess.run(["xdotool", *argv], env=self.env(), capture_output=True, text=True)

    def find_window(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            r = self.xdotool("search", "--name", "^Vendrel Launcher$")
            ids = r.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.2)
        return None

    def click(self, x, y):
        self.xdotool("mousemove", "--window", self.window, str(int(x)), str(int(y)))
        time.sleep(0.15)
        self.xdotool("click", "1")
        time.sleep(0.1)
        # Park the pointer where it hovers nothing, so screenshots show resting widgets.
        self.xdotool("mousemove", "--window", self.window, "600", "220")

    def key(self, name):
        self.xdotool("key", "--window", self.window, name)

    def screenshot(self, name):
        self.shot_number += 1
        path = os.path.join(self.shots, f"{self.shot_number:02d}-{name}.png")
        subprocess.run(["import", "-window", self.window, path], env=self.env(), check=True,
                       capture_output=True)
        return Shot(path)

    def main_button_shown(self, shot):
        """The primary button's fill, at rest or under the pointer (lighter accent)."""
        L = self.layout
        x, y = L.main[0] + 30, L.main[1] + 10
        p = shot.at(x, y)
        return any(all(abs(p[k] - c[k]) <= 3 for k in range(3)) for c in (ACCENT, ACCENT_HOVER))

    def settle(self, seconds=0.8):
        time.sleep(seconds)

    # -- the service -----------------------------------------------------------------------
    def publish(self):
        game = os.path.join(self.work, "game")
        launcher = os.path.join(self.work, "launcher-package")
        os.makedirs(game)
        os.makedirs(launcher)
        shutil.copy2(self.args.game, game)
        shutil.copy2(self.args.launcher, launcher)
        subprocess.run([sys.executable, os.path.join(self.args.source, "sample-game", "make-assets"),
                        game, "6", "--files", "3"], check=True, capture_output=True)
        service = os.path.join(self.work, "service")
        key = os.path.join(self.args.build, "dev-credentials", "release.key")
        subprocess.run([self.args.publish, "release", "--key", key, "--service", service,
                        "--platform", "linux-x64", "--game", game, "--launcher", launcher,
                        "--version", "1.0.0", "--protocol", "1",
                        "--notes-en", "First release on the island course.",
                        "--notes-de", "Erste Version auf dem Inselplatz."],
                       check=True, capture_output=True)
        subprocess.run([self.args.publish, "status", "--service", service, "--players", "1",
                        "--groups", "2", "--maintenance", "false", "--protocol", "1"],
                       check=True, capture_output=True)
        return service

    def serve(self, service):
        ready = os.path.join(self.work, "serve.ready")
        self.start(["bash", os.path.join(self.args.source, "scripts", "serve"), service,
                    "--port", "8443", "--credentials",
                    os.path.join(self.args.build, "dev-credentials"), "--ready-file", ready],
                   "serve.log")
        for _ in range(200):
            if os.path.exists(ready):
                with open(ready) as f:
                    return f.read().strip() == "localhost:8443"
            time.sleep(0.05)
        return False

    def wait_for(self, predicate, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate():
                return True
            time.sleep(0.2)
        return False

    # -- the run ---------------------------------------------------------------------------
    def main(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.shots, exist_ok=True)
        if not os.path.exists(os.path.join(self.args.build, "dev-credentials", "release.key")):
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
        print(f"{self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1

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

        # Started while the service is down: the check fails.
        self.start([self.args.launcher], "launcher.log",
                   env=self.env(XDG_DATA_HOME=data_home, LANG="en_US.UTF-8",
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

        def changed(x, y):
            a, b = s.at(x, y), resting.at(x, y)
            return max(abs(a[k] - b[k]) for k in range(3)) > 40

        cx, cy = centre(L.main)
        left, top = L.main[0] - 3, L.main[1] - 3
        right, bottom = L.main[2] + 3, L.main[3] + 3
        ring = (any(changed(int(left) + d, cy) for d in (0, 1)) and
                any(changed(cx, int(top) + d) for d in (0, 1)) and
                any(changed(int(right) - d, cy) for d in (0, 1)) and
                any(changed(cx, int(bottom) - d) for d in (0, 1)))
        beyond = not changed(L.main[0] - 8, cy) and not changed(cx, L.main[1] - 8)
        self.check("keyboard focus draws the ring 3 points around the main button",
                   ring and beyond)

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

        # The service comes up; "Try again" runs the check.
        self.check("the local service starts on localhost:8443", self.serve(service))
        self.click(*centre(L.main))
        latest = os.path.join(data_folder, "latest.json")
        self.check("Try again fetches and records the release",
                   self.wait_for(lambda: os.path.exists(latest), 20))
        self.settle(1.0)
        s = self.screenshot("install")
        self.check("Install is the main button", self.main_button_shown(s))

        self.click(*centre(L.main))
        self.settle()
        s = self.screenshot("install-welcome-dialog")
        start_button = s.box_of(ACCENT, (WINDOW_W / 2 - 270, 120, WINDOW_W / 2 + 270, 520), tolerance=1)
        if not self.check("the welcome dialog shows its accent button", start_button is not None):
            return
        self.click(*centre(start_button))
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
        self.click(*L.pause)

        installed = os.path.join(library, ".vendrel", "installed.json")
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
        self.click(30, 200)
        self.settle()
        s = self.screenshot("notes-closed-by-backdrop")
        self.check("a click on the backdrop closes the dialog", s.at(30, 200) == before,
                   f"{s.at(30, 200)}")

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
        confirm = s.box_of(ACCENT, (WINDOW_W / 2 - 270, 120, WINDOW_W / 2 + 270, 520), tolerance=1)
        if not self.check("the confirmation shows its accent button", confirm is not None):
            return
        self.click(*centre(confirm))
        self.check("confirming removes the installed game",
                   self.wait_for(lambda: not os.path.exists(installed), 30))
        self.settle(1.0)
        s = self.screenshot("uninstalled-install-again")
        self.check("the main button offers the install again", self.main_button_shown(s) and
                   s.box_of(LINES, L.offline, tolerance=3) is None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--out")
    return Run(parser.parse_args()).main()


if __name__ == "__main__":
    sys.exit(main())
