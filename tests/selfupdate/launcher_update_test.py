#!/usr/bin/env python3
"""The launcher updates itself, end to end, as a player sees it: the product launcher (1.9.0)
runs from a launcher folder of its own against the real local service, whose release names a
newer launcher package (the test launcher built from this tree with a higher version). The
launcher stages it, hands over, the staged launcher swaps the files and starts the new one with
"--updated", which draws the notice; the folder then holds exactly the new package's files.

    launcher_update_test.py --build BUILD --source SOURCE --launcher EXE --next-launcher EXE
                            --game EXE --publish PUBLISH --credentials DIR
                            [--wine WINE [--unmanaged]] [--bench] [--out DIR]

With --wine the launchers are the Windows edition's, run under Wine in a fresh prefix of the
test's own (where the launcher's own program is renamed while it runs); --unmanaged makes Wine
map its windows itself, without waiting up to 2 s for a window manager (Xvfb has none) each time
one is hidden or destroyed, as Windows never does. --bench prints the
time from the hand-off to the new launcher's first frame as "selfupdate: ... ms=N". Ends with
"N passed, N failed"; exits 77 (skipped) when Xvfb or Wine's display cannot start.
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from gui_common import ACCENT, Session  # noqa: E402


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Run(Session):
    def __init__(self, args):
        edition = "windows" if args.wine else "linux"
        work = os.path.join(args.build, f"selfupdate-test-{edition}")
        super().__init__(work, args.out or os.path.join(work, "screenshots"))
        self.args = args
        self.windows = bool(args.wine)
        self.exe = "VendrelLauncher.exe" if self.windows else "VendrelLauncher"
        self.app = os.path.join(work, "app")  # the launcher's own folder
        self.prefix = os.path.join(work, "prefix")
        self.xdg = os.path.join(work, "xdg")
        if self.windows:
            server = os.path.join(os.path.dirname(os.path.realpath(args.wine)), "wineserver")
            self.wineserver = server if os.access(server, os.X_OK) else shutil.which("wineserver")

    # -- the launcher's surroundings -------------------------------------------------------
    def launcher_env(self, **extra):
        if self.windows:
            return self.wine_env(self.prefix, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8", **extra)
        return self.env(XDG_DATA_HOME=self.xdg, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8", **extra)

    def make_prefix(self):
        os.makedirs(self.prefix)
        try:
            r = subprocess.run([self.args.wine, "wineboot", "--init"], env=self.launcher_env(),
                               capture_output=True, timeout=180)
            if self.wineserver:
                subprocess.run([self.wineserver, "-w"], env=self.launcher_env(),
                               capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            return False
        if r.returncode != 0 or not os.path.exists(os.path.join(self.prefix, "system.reg")):
            return False
        if self.args.unmanaged:
            r = subprocess.run([self.args.wine, "reg", "add", r"HKCU\Software\Wine\X11 Driver",
                                "/v", "Managed", "/d", "N", "/f"], env=self.launcher_env(),
                               capture_output=True, timeout=120)
            if self.wineserver:
                subprocess.run([self.wineserver, "-w"], env=self.launcher_env(),
                               capture_output=True, timeout=60)
            return r.returncode == 0
        return True

    def end_wine(self):
        if self.windows and self.wineserver and os.path.exists(self.prefix):
            subprocess.run([self.wineserver, "-k"], env=self.launcher_env(), capture_output=True)
            subprocess.run([self.wineserver, "-w"], env=self.launcher_env(), capture_output=True,
                           timeout=30)

    def data_folder(self):
        if not self.windows:
            return os.path.join(self.xdg, "VendrelLauncher")
        found = [f for f in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*",
                                                   "AppData", "Local")) if "/Public/" not in f]
        return os.path.join(found[0], "VendrelLauncher") if found else None

    def start_launcher(self, *arguments):
        program = os.path.join(self.app, self.exe)
        argv = [self.args.wine, program, *arguments] if self.windows else [program, *arguments]
        return self.start(argv, "launcher.log", cwd=self.work, env=self.launcher_env())

    def launcher_running(self):
        """Whether a launcher from the test's launcher folder still runs (its own process or,
        under Wine, the process Wine shows with its Windows path), under any name there: the
        new launcher runs from its incoming name until it takes the entry's."""
        return bool(self.launcher_processes())

    def launcher_processes(self):
        folder = os.path.join(self.app, "")
        marks = (folder, windows_path(folder) + "\\")
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    line = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if any(m in line or m.lower() in line.lower() for m in marks):
                found.append(f"{pid}: {line}")
        return found

    def launcher_version(self):
        program = os.path.join(self.app, self.exe)
        argv = [self.args.wine, program, "--version"] if self.windows else [program, "--version"]
        try:
            r = subprocess.run(argv, env=self.launcher_env(), capture_output=True, text=True,
                               timeout=60)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout.strip()

    # -- the release -------------------------------------------------------------------------
    def publish_update(self):
        game = os.path.join(self.work, "game")
        package = os.path.join(self.work, "launcher-package")
        os.makedirs(game)
        os.makedirs(package)
        shutil.copy2(self.args.game, game)
        shutil.copy2(self.args.next_launcher, os.path.join(package, self.exe))
        with open(os.path.join(package, "NOTICE.txt"), "w") as f:
            f.write("Vendrel Launcher 2.0.0\n")
        subprocess.run([sys.executable, os.path.join(self.args.source, "sample-game", "make-assets"),
                        game, "2", "--files", "2"], check=True, capture_output=True)
        service = os.path.join(self.work, "service")
        platform = "windows-x64" if self.windows else "linux-x64"
        subprocess.run([self.args.publish, "release",
                        "--key", os.path.join(self.args.credentials, "release.key"),
                        "--service", service, "--platform", platform, "--game", game,
                        "--launcher", package, "--launcher-version", "2.0.0",
                        "--version", "1.0.0", "--protocol", "1",
                        "--notes-en", "A new launcher.", "--notes-de", "Ein neuer Launcher."],
                       check=True, capture_output=True)
        subprocess.run([self.args.publish, "status", "--service", service, "--players", "1",
                        "--groups", "1", "--maintenance", "false", "--protocol", "1"],
                       check=True, capture_output=True)
        return service, sorted(os.listdir(package))

    # -- the run -------------------------------------------------------------------------------
    def main(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.shots, exist_ok=True)
        os.makedirs(self.app)
        if not os.path.exists(os.path.join(self.args.credentials, "release.key")):
            print("SKIPPED: this build trusts a publisher's key; the test signs with the "
                  "development key only")
            return 77
        if not self.start_display():
            print("SKIPPED: Xvfb cannot start on this machine")
            return 77
        try:
            if self.windows and not self.make_prefix():
                print("SKIPPED: Wine cannot start a prefix on this display")
                return 77
            self.scenario()
        finally:
            self.end_wine()
            self.stop_all()
        print(f"Screenshots of this run: {self.shots}")
        return self.summary()

    def scenario(self):
        shutil.copy2(self.args.launcher, os.path.join(self.app, self.exe))
        service, package_files = self.publish_update()
        if not self.check("the local service starts on localhost:8443",
                          self.serve(service, self.args.source, self.args.credentials)):
            return
        self.check("the launcher in its folder is 1.9.0",
                   self.launcher_version() == "Vendrel Launcher 1.9.0", self.launcher_version())

        self.start_launcher()
        data = None
        hand_off, started = None, None
        seen = {}
        deadline = time.time() + (240 if self.windows else 120)
        while time.time() < deadline:
            data = data or self.data_folder()
            if data and self.args.bench:
                for name in ("launcher-swap.json", "launcher-notice.json"):
                    if name not in seen and os.path.exists(os.path.join(data, name)):
                        seen[name] = int(time.time() * 1000)
            if data:
                if hand_off is None:
                    try:
                        with open(os.path.join(data, "launcher-update", "handoff.json")) as f:
                            hand_off = json.load(f)
                    except (OSError, ValueError):
                        pass
                try:
                    with open(os.path.join(data, "launcher-started")) as f:
                        started = f.read().split()
                    if len(started) == 2:
                        break
                except OSError:
                    pass
            time.sleep(0.005)
        if not self.check("the old launcher hands over to the staged one", hand_off is not None):
            return
        self.check("the hand-off names the launcher it replaces",
                   hand_off.get("version") == "1.9.0", f"{hand_off}")
        if not self.check("the new launcher reports its first frame",
                          started is not None and started[0] == "2.0.0", f"{started}"):
            print(open(os.path.join(self.work, "launcher.log"), errors="replace").read())
            return
        first_frame_ms = int(started[1]) - int(hand_off["handed_off_at_ms"])
        if self.args.bench:
            edition = ("windows" if self.windows else "linux") + " edition"
            if self.args.unmanaged:
                edition += " with Wine's windows unmanaged"
            print(f"selfupdate: hand-off to the new launcher's first frame, {edition} "
                  f"ms={first_frame_ms}")
            for name, at in seen.items():
                print(f"selfupdate_step: hand-off to {name} appearing, {edition} "
                      f"ms={at - int(hand_off['handed_off_at_ms'])}")

        # The apply step ends once it has seen the first frame and removed what it moved aside.
        journal = os.path.join(data, "launcher-swap.json")
        leftovers = lambda: sorted(n for n in os.listdir(self.app) if n.startswith(".vendrel-"))
        self.wait_for(lambda: not leftovers(), 30)
        self.check("the launcher folder holds exactly the new package's files",
                   sorted(os.listdir(self.app)) == package_files, f"{sorted(os.listdir(self.app))}")
        with open(os.path.join(self.app, "NOTICE.txt")) as f:
            self.check("the new package's NOTICE.txt is in place", f.read() == "Vendrel Launcher 2.0.0\n")

        self.window = self.find_window(60)
        if self.check("the new launcher's window is open", self.window is not None):
            self.settle(1.5)
            shot = self.screenshot("updated")
            L = self.layout
            below = (L.left, L.main[3] + 12, L.left + 420, L.main[3] + 32)
            self.check("the first frame shows the updated notice under the buttons",
                       shot.box_of(ACCENT, below, tolerance=12) is not None)
            self.xdotool("windowclose", self.window)
        self.check("the launcher now in the folder is the new version",
                   self.wait_for(lambda: self.launcher_version() == "Vendrel Launcher 2.0.0", 60),
                   f"{self.launcher_version()}")
        if self.window:
            self.check("the new launcher closes when asked",
                       self.wait_for(lambda: self.find_window(1) is None, 60))
        # Its process ends after the window: the engine waits for its threads first.
        if not self.wait_for(lambda: not self.launcher_running(), 30) and self.windows:
            # Under Wine the Windows edition's window can vanish on a close without its frame
            # loop hearing of it; the process is ended as a player's task manager would.
            print(f"note: still running after its window closed, ended: {self.launcher_processes()}")
            for entry in self.launcher_processes():
                try:
                    os.kill(int(entry.split(":")[0]), 9)
                except OSError:
                    pass
        self.check("the new launcher ends", self.wait_for(lambda: not self.launcher_running(), 30),
                   f"{self.launcher_processes()}")

        # The next start cleans up what the swap could not remove while programs ran.
        self.start_launcher()
        self.window = self.find_window(60)
        self.check("the new launcher starts again", self.window is not None)
        self.check("after the next start no swap journal or staging folder is left",
                   self.wait_for(lambda: not os.path.exists(journal) and
                                 not os.path.exists(os.path.join(data, "launcher-update")), 30))
        if self.window:
            self.xdotool("windowclose", self.window)


def main():
    parser = argparse.ArgumentParser()
    for name in ("build", "source", "launcher", "next-launcher", "game", "publish", "credentials"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--wine")
    parser.add_argument("--unmanaged", action="store_true")
    parser.add_argument("--bench", action="store_true")
    parser.add_argument("--out")
    args = parser.parse_args()
    for name in ("build", "source", "launcher", "next_launcher", "game", "publish", "credentials"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    return Run(args).main()


if __name__ == "__main__":
    sys.exit(main())
