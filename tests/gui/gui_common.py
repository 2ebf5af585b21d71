"""What the window tests of both editions share: the main screen's geometry and palette,
screenshots read as pixels, the Xvfb display, xdotool, and the local service publishing the
sample game."""

import os
import shutil
import signal
import subprocess
import sys
import time

WINDOW_W, WINDOW_H = 1024, 640
MIN_W, MIN_H = 790, 528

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
        self.cancel = (self.pause[0] + 52, self.pause[1])
        self.settings = (self.right - 13, self.q)
        self.en = (self.right - 100, self.q)
        self.de = (self.right - 64, self.q)
        band = self.bottom + my / 2
        self.notes = (self.right - 160, band - 23, self.right, band + 23)
        self.error_line = (self.left + 20, self.main[3] + 12 + 8)


def centre(rect):
    return ((rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2)


def close_to(p, colour, tolerance):
    return all(abs(p[k] - colour[k]) <= tolerance for k in range(3))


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
            hit = close_to(self.at(x, y), colour, tolerance)
            if hit and start is None:
                start = x
            if not hit and start is not None:
                runs.append((start, x))
                start = None
        if start is not None:
            runs.append((start, x1))
        return runs


def wait_until(predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def xdotool(env, *argv):
    return subprocess.run(["xdotool", *argv], env=env, capture_output=True, text=True)


def find_window(env, timeout=20, title="^Vendrel Launcher$"):
    """The id of the first visible window of that title on the display of `env`, or None."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        ids = xdotool(env, "search", "--onlyvisible", "--name", title).stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    return None


def click(env, window, x, y):
    xdotool(env, "mousemove", "--window", window, str(int(x)), str(int(y)))
    time.sleep(0.15)
    xdotool(env, "click", "1")
    time.sleep(0.1)
    # Park the pointer where it hovers nothing, so screenshots show resting widgets.
    xdotool(env, "mousemove", "--window", window, "600", "220")


def status_line_in(shot, layout, colour):
    """The line under the main button has text in `colour` (close enough that the gold of a
    notice and the colour of an error are told apart)."""
    L = layout
    return shot.box_of(colour, (L.left, L.main[3] + 8, L.left + 520, L.main[3] + 34),
                       tolerance=12) is not None


def publish_next(publish, key, service, platform, game, launcher, version, notes=None):
    """A newer release of the game in `game`: one file changes, the rest stays. The notes are
    `notes` in both languages, or name the version."""
    with open(os.path.join(game, "version.txt"), "w") as f:
        f.write(version + "\n")
    subprocess.run([publish, "release", "--key", key, "--service", service, "--platform", platform,
                    "--game", game, "--launcher", launcher, "--version", version, "--protocol", "1",
                    "--change-shared", "--notes-en", notes or f"Release {version}",
                    "--notes-de", notes or f"Version {version}"], check=True, capture_output=True)


def tamper_with_signature(service):
    """One character of the published release's signature changed, as a broken mirror or an
    attacker would serve it. Returns the manifest as it was."""
    path = os.path.join(service, "updates", "stable", "manifest.json")
    with open(path) as f:
        text = f.read()
    at = text.index('"signature"')
    value = text.index('"', text.index(":", at)) + 1
    flipped = "B" if text[value + 3] == "A" else "A"
    with open(path, "w") as f:
        f.write(text[:value + 3] + flipped + text[value + 4:])
    return text


def focus_ring_drawn(focused, resting, rect):
    """Whether `focused` shows the ring around rect that `resting` lacks: the rectangle grown by
    3 points, 1 point of accent (anti-aliased, so compared against the unfocused shot)."""

    def changed(x, y):
        a, b = focused.at(x, y), resting.at(x, y)
        return max(abs(a[k] - b[k]) for k in range(3)) > 40

    cx, cy = centre(rect)
    left, top, right, bottom = rect[0] - 3, rect[1] - 3, rect[2] + 3, rect[3] + 3
    ring = (any(changed(int(left) + d, cy) for d in (0, 1)) and
            any(changed(cx, int(top) + d) for d in (0, 1)) and
            any(changed(int(right) - d, cy) for d in (0, 1)) and
            any(changed(cx, int(bottom) - d) for d in (0, 1)))
    beyond = not changed(rect[0] - 8, cy) and not changed(cx, rect[1] - 8)
    return ring and beyond


class Session:
    """One run of a window test: its checks, its processes, its display and its screenshots.
    Everything it writes goes under `work`; screenshots under `shots`."""

    def __init__(self, work, shots):
        self.work = work
        self.shots = shots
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
        sys.stdout.flush()
        return condition

    def home_env(self):
        """A home of the test's own: what the programs it starts keep in a home folder (Wine's
        prefix links, caches) stays in the test's folder. The shader cache of the GL library
        goes by XDG_CACHE_HOME or else the account's home, never by HOME."""
        home = os.path.join(self.work, "home")
        os.makedirs(home, exist_ok=True)
        return dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"))

    def env(self, **extra):
        e = self.home_env()
        e.update(DISPLAY=self.display)
        e.update(extra)
        return e

    def wine_env(self, prefix, **extra):
        """The environment of a Wine program in `prefix`: no Mono or Gecko installer dialogs in a
        headless prefix, and no menu builder writing .desktop files for the shortcuts it sees."""
        return self.env(WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d", **extra)

    def start(self, argv, log, **kwargs):
        out = open(os.path.join(self.work, log), "ab")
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

    def summary(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1

    # -- the display -----------------------------------------------------------------------
    def start_display(self):
        if shutil.which("Xvfb") is None:
            return False
        for number in range(91, 140):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            p = self.start(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                           "xvfb.log", env=self.home_env())
            for _ in range(100):
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    self.display = f":{number}"
                    return True
                if p.poll() is not None:
                    break
                time.sleep(0.05)
        return False

    def xdotool(self, *argv):
        return xdotool(self.env(), *argv)

    def find_window(self, timeout=20, title="^Vendrel Launcher$"):
        return find_window(self.env(), timeout, title)

    def window_size(self, window=None):
        """The window's inner size as the X server has it, or None."""
        out = self.xdotool("getwindowgeometry", window or self.window).stdout
        for line in out.splitlines():
            if "Geometry:" in line:
                w, h = line.split("Geometry:")[1].strip().split("x")
                return int(w), int(h)
        return None

    def click(self, x, y):
        click(self.env(), self.window, x, y)

    def key(self, name):
        self.xdotool("key", "--window", self.window, name)

    def stacking(self):
        """The top-level windows of the display, topmost first, as xwininfo lists them (with no
        window manager every window is a child of the root)."""
        out = subprocess.run(["xwininfo", "-root", "-children"], env=self.env(),
                             capture_output=True, text=True).stdout
        order = []
        for line in out.splitlines():
            word = line.strip().split(" ", 1)[0]
            if word.startswith("0x"):
                order.append(int(word, 16))
        return order

    def above(self, upper, lower):
        """Whether window `upper` is stacked above window `lower` (xdotool's decimal ids)."""
        order = self.stacking()
        u, l = int(upper), int(lower)
        return u in order and l in order and order.index(u) < order.index(l)

    def strike_in_one_frame(self, pid, keys):
        """Strikes `keys` while the process `pid` is stopped, so that it takes in every press and
        release at once, in one frame, as it does when a frame is slow."""
        os.kill(pid, signal.SIGSTOP)
        try:
            self.key(keys)
            time.sleep(0.3)
        finally:
            os.kill(pid, signal.SIGCONT)

    def screenshot(self, name, window=None):
        self.shot_number += 1
        path = os.path.join(self.shots, f"{self.shot_number:02d}-{name}.png")
        subprocess.run(["import", "-window", window or self.window, path], env=self.env(),
                       check=True, capture_output=True)
        return Shot(path)

    def main_button_shown(self, shot, layout=None):
        """The primary button's fill, at rest or under the pointer (lighter accent)."""
        L = layout or self.layout
        p = shot.at(L.main[0] + 30, L.main[1] + 10)
        return close_to(p, ACCENT, 3) or close_to(p, ACCENT_HOVER, 3)

    def cancel_button_drawn(self, shot, without):
        """The round cancel button at its place in `shot`: a ring of radius 21 that `without`
        (the same screen with no job) lacks, and the cross's centre in the accent colour."""
        x, y = self.layout.cancel

        def changed(px, py):
            return any(max(abs(shot.at(px + dx, py + dy)[k] - without.at(px + dx, py + dy)[k])
                           for k in range(3)) > 30
                       for dx in (-1, 0, 1) for dy in (-1, 0, 1))

        ring = all(changed(px, py) for px, py in ((x - 21, y), (x + 21, y), (x, y - 21), (x, y + 21)))
        return ring and close_to(shot.at(x, y), ACCENT, 40)

    def kept_downloads(self, store):
        """What the store's cache keeps of downloads: chunks, and files an install began or
        finished (named by their content's digest, ".part" for one cut off)."""
        folder = os.path.join(store, "chunks")
        if not os.path.isdir(folder):
            return []
        return [n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n))]

    def written_game_files(self, store):
        """Game files with content in the store's build folders (a download writes them as their
        chunks arrive)."""
        found = []
        if not os.path.isdir(store):
            return found
        for build in os.listdir(store):
            if not build.startswith("build-"):
                continue
            for top, _, names in os.walk(os.path.join(store, build)):
                for name in names:
                    path = os.path.join(top, name)
                    if name != "release.json" and os.path.isfile(path) and os.path.getsize(path) > 0:
                        found.append(path)
        return found

    def settle(self, seconds=0.8):
        time.sleep(seconds)

    def wait_for(self, predicate, timeout):
        return wait_until(predicate, timeout)

    # -- the service -----------------------------------------------------------------------
    def publish(self, publish, key, platform, game_exe, launcher_exe, source):
        """A service folder with version 1.0.0 of the sample game for `platform`."""
        game = os.path.join(self.work, "game")
        launcher = os.path.join(self.work, "launcher-package")
        os.makedirs(game)
        os.makedirs(launcher)
        shutil.copy2(game_exe, game)
        shutil.copy2(launcher_exe, launcher)
        subprocess.run([sys.executable, os.path.join(source, "sample-game", "make-assets"),
                        game, "6", "--files", "3"], check=True, capture_output=True)
        service = os.path.join(self.work, "service")
        subprocess.run([publish, "release", "--key", key, "--service", service,
                        "--platform", platform, "--game", game, "--launcher", launcher,
                        "--version", "1.0.0", "--protocol", "1",
                        # Scripts beyond Latin, which the faces take in when the notes come.
                        "--notes-en", "First release on the island course. Faster greens → "
                        "new pins ✓ Ωmega Привет 日本 새 코스",
                        "--notes-de", "Erste Version auf dem Inselplatz. Schnellere Grüns → "
                        "neue Fahnen ✓ Ωmega Привет 日本 새 코스"],
                       check=True, capture_output=True)
        subprocess.run([publish, "status", "--service", service, "--players", "1",
                        "--groups", "2", "--maintenance", "false", "--protocol", "1"],
                       check=True, capture_output=True)
        return service

    def publish_version(self, publish, key, platform, version, notes=None):
        """A newer release of the game publish() made."""
        publish_next(publish, key, os.path.join(self.work, "service"), platform,
                     os.path.join(self.work, "game"), os.path.join(self.work, "launcher-package"),
                     version, notes)

    def tamper_with_the_signature(self):
        return tamper_with_signature(os.path.join(self.work, "service"))

    def status_line_in(self, colour, name="line-colour", seconds=20):
        """The line under the main button shows in `colour` within `seconds`: the window draws
        a line a frame or more after screen readers could read it, later on a loaded machine."""
        deadline = time.monotonic() + seconds
        while True:
            if status_line_in(self.screenshot(name), self.layout, colour):
                return True
            if time.monotonic() > deadline:
                return False
            time.sleep(0.2)

    def serve(self, service, source, credentials):
        """The service folder on localhost:8443, the development build's service host."""
        ready = os.path.join(self.work, "serve.ready")
        # On a shared machine another run may hold the port for a while: try again until it is
        # free, for up to three minutes.
        deadline = time.time() + 180
        while True:
            if os.path.exists(ready):
                os.remove(ready)
            server = self.start(["bash", os.path.join(source, "scripts", "serve"), service,
                                 "--port", "8443", "--credentials", credentials,
                                 "--ready-file", ready], "serve.log")
            answer = None
            for _ in range(600):
                if os.path.exists(ready):
                    with open(ready) as f:
                        answer = f.read().strip()
                    break
                time.sleep(0.05)
            if answer == "localhost:8443":
                return True
            server.wait()
            if answer is None or "in use" not in answer or time.time() > deadline:
                return False
            time.sleep(1.0)
