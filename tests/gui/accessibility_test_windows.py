#!/usr/bin/env python3
"""The Windows edition's window as a Windows screen reader reads it: the real launcher under
Wine and Xvfb against the real local update service, and the accessibility reader (a Windows
program of the build) in a process of its own, reading and pressing through Microsoft Active
Accessibility as NVDA, JAWS and Narrator's MSAA proxy do.

    accessibility_test_windows.py --build BUILD --source SOURCE --launcher EXE --game EXE
                                  --publish NATIVE_PUBLISH --credentials DIR --wine WINE
                                  --reader EXE

The launcher runs in a Wine prefix of its own, made fresh for every run. Ends with
"N passed, N failed"; exits 77 (skipped) when Xvfb or Wine's display cannot start.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_test_windows import Run as WindowsRun  # noqa: E402

LINE = re.compile(r'^( *)(.+?) "(.*?)"(?: value="(.*?)")?((?: [a-z]+)*) at (-?\d+),(-?\d+) (\d+)x(\d+)$')


class Node:
    """One line of the reader's tree."""

    def __init__(self, match):
        self.depth = len(match.group(1)) // 2
        self.role = match.group(2)
        self.name = match.group(3)
        self.value = match.group(4)
        self.states = match.group(5).split()
        x, y, w, h = (int(match.group(i)) for i in range(6, 10))
        self.rect = (x, y, x + w, y + h)

    def __repr__(self):
        return f"{self.role} {self.name!r}"


def parse_tree(text):
    nodes = []
    for line in text.splitlines():
        m = LINE.match(line)
        if m:
            nodes.append(Node(m))
    return nodes


def find(nodes, role, name=None):
    for n in nodes:
        if n.role == role and (name is None or n.name == name):
            return n
    return None


class Run(WindowsRun):
    def __init__(self, args):
        super().__init__(args)
        self.work = os.path.join(args.build, "accessibility-test-windows")
        self.shots = os.path.join(self.work, "screenshots")
        self.prefix = os.path.join(self.work, "prefix")

    def main(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.shots, exist_ok=True)
        if not os.path.exists(os.path.join(self.args.credentials, "release.key")):
            print("SKIPPED: this build trusts a publisher's key; the test signs with the "
                  "development key only")
            return 77
        if not os.access(self.args.publish, os.X_OK):
            print(f"not ok - the native publishing tool {self.args.publish} exists")
            return 1
        if not self.start_display():
            print("SKIPPED: Xvfb cannot start on this machine")
            return 77
        try:
            if not self.make_prefix():
                print("SKIPPED: Wine cannot start a prefix on this display")
                return 77
            self.scenario()
        finally:
            self.end_wine()
            self.stop_all()
        return self.summary()

    def reader_argv(self, steps, timeout):
        return [self.args.wine, self.args.reader, "--class", "VendrelLauncherWindow",
                "--timeout", str(timeout), *steps]

    def read(self, *steps, timeout=60):
        """Runs the reader's steps; its tree lines and whether every step succeeded. Each of
        its waits ends after `timeout` seconds."""
        try:
            r = subprocess.run(self.reader_argv(steps, timeout), env=self.wine_env(),
                               capture_output=True, timeout=timeout * 4 + 60)
        except subprocess.TimeoutExpired:
            return False, "", "the reader did not end"
        return r.returncode == 0, r.stdout.decode("utf-8", "replace"), r.stderr.decode(
            "utf-8", "replace")

    def scenario(self):
        L = self.layout
        service = self.publish(self.args.publish, os.path.join(self.args.credentials, "release.key"),
                               "windows-x64", self.args.game, self.args.launcher, self.args.source)
        if not self.check("the local service starts on localhost:8443",
                          self.serve(service, self.args.source, self.args.credentials)):
            return
        base = self.local_app_data()
        if not self.check("the prefix has a local application data folder", base is not None):
            return
        data_folder = os.path.join(base, "VendrelLauncher")
        os.makedirs(data_folder, exist_ok=True)
        settings_path = os.path.join(data_folder, "settings.json")
        # Slow enough that the download's progress can be read and paused.
        with open(settings_path, "w") as f:
            json.dump({"limit_mib": 1}, f)
        launcher = self.start_launcher(self.args.launcher)
        self.window = self.find_window(60)
        if not self.check("the window opens", self.window is not None):
            return

        # The main screen, once the start-up check has answered.
        # The notes button comes with the release's notes.
        ok, out, err = self.read("wait", 'push button "Install"', "wait",
                                 'push button "Release notes"', "check")
        if not self.check("a screen reader in another process reads the main screen with Install",
                          ok, err):
            return
        self.check("its objects agree however a client walks them (enumeration, child indexes, "
                   "navigation, parents)", "structure agrees" in out, err)
        nodes = parse_tree(out)
        self.check("the window's client object is named Vendrel Launcher",
                   bool(nodes) and nodes[0].role == "client" and nodes[0].name == "Vendrel Launcher",
                   f"{nodes[:1]}")
        main = find(nodes, "push button", "Install")
        expected = tuple(round(v) for v in L.main)
        self.check("the main button covers its 238 x 56 rectangle in the client area",
                   main is not None and all(abs(a - b) <= 1 for a, b in zip(main.rect, expected)),
                   f"{main.rect if main else None} for {expected}")
        self.check("the main button is focusable and available",
                   main is not None and "focusable" in main.states and
                   "unavailable" not in main.states, f"{main.states if main else None}")
        english = find(nodes, "radio button", "English")
        german = find(nodes, "radio button", "Deutsch")
        self.check("the language switch is two radio buttons, English checked",
                   english is not None and german is not None and "checked" in english.states and
                   "checked" not in german.states)
        order = [find(nodes, "push button", "Settings"), english, german, main,
                 find(nodes, "push button", "Release notes")]
        self.check("the header, the main button and the notes button read in order",
                   None not in order and [nodes.index(n) for n in order] ==
                   sorted(nodes.index(n) for n in order), f"{nodes}")

        # Pressed through the reader, the language switch works as a click does.
        ok, out, err = self.read("press", "Deutsch", "wait", 'push button "Installieren"')
        self.check("the reader presses Deutsch and the main button is renamed Installieren", ok, err)
        german = find(parse_tree(out), "radio button", "Deutsch")
        self.check("Deutsch reads as checked now",
                   german is not None and "checked" in german.states)
        self.check("the switch is saved as a click saves it",
                   self.wait_for(lambda: json.load(open(settings_path)).get("german") is True, 20))
        ok, out, err = self.read("press", "English", "wait", 'push button "Install"')
        self.check("and back to English", ok, err)

        # A dialog takes the focus as it opens; it is read alone, named by its heading.
        ok, out, err = self.read("listen", "press", "Install",
                                 "heard", "focus", 'dialog "Install Vendrel"', "tree")
        self.check("Install opens the welcome dialog, heard as the focus", ok, err)
        nodes = parse_tree(out)
        dialog = find(nodes, "dialog", "Install Vendrel")
        inside = [n for n in nodes[nodes.index(dialog) + 1:] if n.depth > dialog.depth] \
            if dialog else []
        buttons = [n.name for n in inside if n.role == "push button"]
        self.check("the dialog's buttons read inside it: Browse…, Start installation, Cancel",
                   buttons == ["Browse…", "Start installation", "Cancel"], f"{inside}")
        self.check("the dialog is modal: the main screen behind it is not read",
                   find(nodes, "push button", "Settings") is None, f"{nodes}")
        ok, out, err = self.read("listen", "press", "Cancel",
                                 "heard", "focus", 'client "Vendrel Launcher"',
                                 "wait", 'push button "Install"')
        self.check("Cancel closes the dialog and the focus is the window's again", ok, err)

        # The installation, started, paused and resumed by the reader alone.
        ok, out, err = self.read("press", "Install", "wait", 'push button "Start installation"',
                                 "press", "Start installation", "wait", "progress bar")
        self.check("the reader starts the installation; the download reads as a progress bar",
                   ok, err)
        bar = find(parse_tree(out), "progress bar")
        self.check("the progress bar's value is the shown percentage",
                   bar is not None and bar.value is not None and
                   re.fullmatch(r"\d+%", bar.value) is not None, f"{bar.value if bar else None}")
        ok, out, err = self.read("press", "Pause", "wait", 'push button "Resume"')
        self.check("the reader pauses the download", ok, err)
        ok, out, err = self.read("press", "Resume", "wait", 'push button "Play"', timeout=180)
        self.check("and resumes it; the game installs and Play is the main button", ok, err)

        # An object a screen reader still holds fails once the window closes.
        holder = subprocess.Popen(self.reader_argv(["hold", "gone"], 60), env=self.wine_env(),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = []
        reading = threading.Thread(target=lambda: first.append(holder.stdout.readline()))
        reading.start()
        reading.join(60)
        self.check("the reader holds the window's object",
                   bool(first) and first[0].startswith(b"holding"), f"{first}")
        self.key("alt+F4")
        try:
            code = launcher.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        self.check("Alt+F4 closes the launcher cleanly", code == 0, f"{code}")
        try:
            rest, errors = holder.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            holder.kill()
            rest, errors = holder.communicate()
        self.check("and the object the reader held fails from then on",
                   holder.returncode == 0 and b"the held object fails" in rest,
                   errors.decode("utf-8", "replace"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--credentials", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--out")
    return Run(parser.parse_args()).main()


if __name__ == "__main__":
    sys.exit(main())
