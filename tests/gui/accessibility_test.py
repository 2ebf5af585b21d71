#!/usr/bin/python3
"""The launcher's window as a screen reader reads it: Xvfb, a session bus of its own
(dbus-run-session), the accessibility bus and its registry that the bus starts on demand
(at-spi-bus-launcher, at-spi2-registryd), the real launcher against the real local update
service, and this script as the screen reader's side, reading and pressing through AT-SPI2
(pyatspi) as Orca does.

    accessibility_test.py --build BUILD --source SOURCE --launcher EXE --game EXE
                          --publish EXE --credentials DIR

Ends with "N passed, N failed"; exits 77 (skipped) without Xvfb, dbus-run-session or pyatspi.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_common import Session  # noqa: E402

SESSION_MARK = "VENDREL_ACCESSIBILITY_TEST_SESSION"


class Reader:
    """The screen reader's view of one application, through AT-SPI2."""

    def __init__(self, pyatspi, glib, name):
        self.pyatspi = pyatspi
        self.glib = glib
        self.name = name
        self.events = []
        pyatspi.Registry.registerEventListener(self.heard, "object:state-changed:focused",
                                               "window:activate")

    def heard(self, event):
        try:
            name = event.source.name
        except Exception:  # the object left the tree before its event was read
            name = None
        self.events.append((event.type, name, event.detail1))

    def pump(self):
        context = self.glib.MainContext.default()
        while context.iteration(False):
            pass

    def app(self):
        self.pump()
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == self.name:
                return app
        return None

    def frame(self):
        app = self.app()
        if app is None or app.childCount == 0:
            return None
        return app.getChildAtIndex(0)

    def controls(self):
        """Every object under the frame, in the order of the tree (reading order)."""
        found = []

        def walk(node):
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is not None:
                    found.append(child)
                    walk(child)

        frame = self.frame()
        if frame is not None:
            walk(frame)
        return found

    def find(self, role, name=None):
        for node in self.controls():
            if node.getRole() == role and (name is None or node.name == name):
                return node
        return None

    def has(self, node, state):
        return node is not None and node.getState().contains(state)

    def press(self, node):
        action = node.queryAction()
        return action.nActions >= 1 and action.doAction(0)


class Run(Session):
    def __init__(self, args):
        work = os.path.join(args.build, "accessibility-test")
        super().__init__(work, os.path.join(work, "screenshots"))
        self.args = args

    def main(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.shots, exist_ok=True)
        if not os.path.exists(os.path.join(self.args.credentials, "release.key")):
            print("SKIPPED: this build trusts a publisher's key; the test signs with the "
                  "development key only")
            return 77
        try:
            import pyatspi
            from gi.repository import GLib
        except ImportError as e:
            print(f"SKIPPED: no AT-SPI2 client library here ({e})")
            return 77
        if not self.start_display():
            print("SKIPPED: Xvfb cannot start on this machine")
            return 77
        self.pyatspi = pyatspi
        self.glib = GLib
        try:
            self.scenario()
        finally:
            self.stop_all()
        return self.summary()

    def wait(self, predicate, timeout):
        """Polls `predicate` while the reader takes in what the bus brings."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.reader.pump()
            try:
                if predicate():
                    return True
            except Exception:  # an object that left the tree while it was read
                pass
            time.sleep(0.1)
        return False

    def scenario(self):
        P = self.pyatspi
        L = self.layout
        service = super().publish(self.args.publish,
                                  os.path.join(self.args.credentials, "release.key"),
                                  "linux-x64", self.args.game, self.args.launcher,
                                  self.args.source)
        if not self.check("the local service starts on localhost:8443",
                          self.serve(service, self.args.source, self.args.credentials)):
            return
        data_home = os.path.join(self.work, "xdg")
        data_folder = os.path.join(data_home, "VendrelLauncher")
        os.makedirs(data_folder)
        settings_path = os.path.join(data_folder, "settings.json")
        with open(settings_path, "w") as f:
            # Slow enough that the download's progress can be read and paused.
            json.dump({"library": os.path.join(self.work, "library"), "german": False,
                       "minimize": False, "limit_mib": 2}, f, indent=2)

        self.reader = Reader(P, self.glib, "Vendrel Launcher")
        launcher = self.start([self.args.launcher], "launcher.log",
                              env=self.env(XDG_DATA_HOME=data_home, LANG="en_US.UTF-8"))
        self.window = self.find_window()
        self.check("the window opens", self.window is not None)
        r = self.reader

        # The application, its frame, and the main screen once the check has answered.
        if not self.check("the application is on the accessibility bus with its window",
                          self.wait(lambda: r.find(P.ROLE_PUSH_BUTTON, "Install") is not None, 60),
                          f"{[(n.getRoleName(), n.name) for n in r.controls()]}"):
            return
        app = r.app()
        self.check("the application names its toolkit", app.toolkitName == "Vendrel",
                   app.toolkitName)
        frame = r.frame()
        self.check("its window is a frame named Vendrel Launcher",
                   frame.getRole() == P.ROLE_FRAME and frame.name == "Vendrel Launcher")

        main = r.find(P.ROLE_PUSH_BUTTON, "Install")
        x, y, w, h = main.queryComponent().getExtents(P.WINDOW_COORDS)
        expected = tuple(round(v) for v in L.main)
        self.check("the main button covers its 238 x 56 rectangle",
                   all(abs(a - b) <= 1 for a, b in zip((x, y, x + w, y + h), expected)),
                   f"{(x, y, w, h)} for {expected}")
        # Screen coordinates follow the window wherever it is on the screen.
        self.xdotool("windowmove", self.window, "120", "70")
        moved = self.wait_for(lambda: "Position: 120,70" in
                              self.xdotool("getwindowgeometry", self.window).stdout, 20)
        sx, sy, sw, sh = main.queryComponent().getExtents(P.DESKTOP_COORDS)
        self.check("in screen coordinates the main button moves with the window",
                   moved and (sx, sy, sw, sh) == (x + 120, y + 70, w, h),
                   f"{(sx, sy, sw, sh)} for {(x, y, w, h)} at 120,70")
        self.check("the main button can be pressed and is enabled",
                   main.queryAction().getName(0) == "click" and r.has(main, P.STATE_ENABLED) and
                   r.has(main, P.STATE_FOCUSABLE))

        # The language switch and the header, in reading order.
        english = r.find(P.ROLE_RADIO_BUTTON, "English")
        german = r.find(P.ROLE_RADIO_BUTTON, "Deutsch")
        self.check("the language switch is two radio buttons, English chosen",
                   english is not None and german is not None and
                   r.has(english, P.STATE_CHECKED) and not r.has(german, P.STATE_CHECKED))
        # The status record answers on its own, after the release or before it.
        self.wait(lambda: r.find(P.ROLE_LABEL, "Online  ·  1 player") is not None, 30)
        names = [(n.getRoleName(), n.name) for n in r.controls()]
        expected_order = [("push button", "Settings"), ("radio button", "English"),
                          ("radio button", "Deutsch"), ("label", "Online  ·  1 player"),
                          ("push button", "Install"), ("push button", "Release notes")]
        positions = [names.index(n) if n in names else -1 for n in expected_order]
        self.check("the header, the main button and the notes button read in order",
                   -1 not in positions and positions == sorted(positions), f"{names}")
        status = r.find(P.ROLE_LABEL, "Online  ·  1 player")
        self.check("the service status carries the group count",
                   status is not None and status.description == "2 groups",
                   status.description if status else "")

        # The keyboard's focus is the reader's: Tab lands on a control, and the reader hears of it.
        self.key("Tab")
        self.check("Tab's focus is announced to the reader",
                   self.wait(lambda: any(e[0] == "object:state-changed:focused" and e[2] == 1
                                         for e in r.events), 20), f"{r.events}")
        focused = [n for n in r.controls() if r.has(n, P.STATE_FOCUSED)]
        self.check("one control has the focus, as the ring shows it",
                   len(focused) == 1 and focused[0].getRole() in (P.ROLE_PUSH_BUTTON,
                                                                  P.ROLE_RADIO_BUTTON),
                   f"{[(n.getRoleName(), n.name) for n in focused]}")

        # Pressed through the reader: the language switch works as a click does.
        self.check("the reader presses Deutsch", r.press(german))
        self.check("switching the language renames the main button",
                   self.wait(lambda: r.find(P.ROLE_PUSH_BUTTON, "Installieren") is not None, 20))
        self.check("Deutsch is chosen now, English no longer",
                   self.wait(lambda: r.has(r.find(P.ROLE_RADIO_BUTTON, "Deutsch"), P.STATE_CHECKED)
                             and not r.has(r.find(P.ROLE_RADIO_BUTTON, "English"),
                                           P.STATE_CHECKED), 20))
        self.check("the switch is saved as a click saves it",
                   self.wait(lambda: json.load(open(settings_path)).get("german") is True, 20))
        r.press(r.find(P.ROLE_RADIO_BUTTON, "English"))
        self.check("English again",
                   self.wait(lambda: r.find(P.ROLE_PUSH_BUTTON, "Install") is not None, 20))

        # A dialog: its heading names it, its buttons read and press, the screen behind is gone.
        r.press(r.find(P.ROLE_PUSH_BUTTON, "Install"))
        self.check("Install opens the welcome dialog, named by its heading",
                   self.wait(lambda: r.find(P.ROLE_DIALOG, "Install Vendrel") is not None, 20))
        self.check("the dialog is announced as the window that became active",
                   self.wait(lambda: ("window:activate", "Install Vendrel", 0) in r.events, 20),
                   f"{r.events}")
        dialog = r.find(P.ROLE_DIALOG, "Install Vendrel")
        buttons = [dialog.getChildAtIndex(i) for i in range(dialog.childCount)]
        buttons = [b.name for b in buttons if b.getRole() == P.ROLE_PUSH_BUTTON]
        self.check("the dialog's buttons read: Browse…, Start installation, Cancel",
                   buttons == ["Browse…", "Start installation", "Cancel"], f"{buttons}")
        folder = r.find(P.ROLE_ENTRY, "Game folder")
        self.check("the game folder reads as an editable text field with the folder as its value",
                   folder is not None and folder.description == os.path.join(self.work, "library")
                   and r.has(folder, P.STATE_EDITABLE))
        self.check("the dialog is modal: the main screen behind it is not read",
                   r.frame().childCount == 1 and r.find(P.ROLE_PUSH_BUTTON, "Settings") is None)
        heard = len(r.events)
        r.press(r.find(P.ROLE_PUSH_BUTTON, "Cancel"))
        self.check("Cancel pressed by the reader closes the dialog",
                   self.wait(lambda: r.find(P.ROLE_DIALOG) is None and
                             r.find(P.ROLE_PUSH_BUTTON, "Install") is not None, 20))
        self.check("and the launcher's window is the active one again",
                   self.wait(lambda: ("window:activate", "Vendrel Launcher", 0) in
                             r.events[heard:], 20), f"{r.events[heard:]}")

        # The installation, started and paused by the reader alone.
        r.press(r.find(P.ROLE_PUSH_BUTTON, "Install"))
        self.wait(lambda: r.find(P.ROLE_PUSH_BUTTON, "Start installation") is not None, 20)
        r.press(r.find(P.ROLE_PUSH_BUTTON, "Start installation"))
        self.check("the download reads as a heading and a progress bar",
                   self.wait(lambda: r.find(P.ROLE_LABEL, "Downloading Vendrel") is not None and
                             r.find(P.ROLE_PROGRESS_BAR) is not None, 30),
                   f"{[(n.getRoleName(), n.name) for n in r.controls()]}")
        bar = r.find(P.ROLE_PROGRESS_BAR)
        value = bar.queryValue() if bar is not None else None
        self.check("the progress bar's value is the shown percentage, out of 100",
                   value is not None and 0 <= value.currentValue <= 100 and
                   value.maximumValue == 100, f"{value.currentValue if value else None}")
        pause = r.find(P.ROLE_PUSH_BUTTON, "Pause")
        self.check("the reader pauses the download",
                   pause is not None and r.press(pause) and
                   self.wait(lambda: r.find(P.ROLE_PUSH_BUTTON, "Resume") is not None and
                             r.find(P.ROLE_LABEL, "Paused") is not None, 20))
        r.press(r.find(P.ROLE_PUSH_BUTTON, "Resume"))
        self.check("and resumes it; the game installs and Play is the main button",
                   self.wait(lambda: r.find(P.ROLE_PUSH_BUTTON, "Play") is not None, 180))
        self.check("Play offline is read beside it",
                   r.find(P.ROLE_PUSH_BUTTON, "Play offline") is not None)

        # The window closes as always, the accessibility thread with it.
        launcher.send_signal(signal.SIGTERM)
        try:
            code = launcher.wait(timeout=60)
        except Exception:
            code = None
        self.check("the launcher closes cleanly", code == 0, f"{code}")
        self.check("and leaves the accessibility bus",
                   self.wait(lambda: r.app() is None, 20))

        self.without_a_working_accessibility_bus(data_home)

    def without_a_working_accessibility_bus(self, data_home):
        """The window is the same window when the accessibility bus cannot be reached or never
        answers: it opens, draws, closes, and says nothing about it."""
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        silent_path = os.path.join(self.work, "silent-bus")
        silent.bind(silent_path)
        silent.listen(8)  # accepts, and never says a word
        cases = [("an accessibility bus that is not there",
                  "unix:path=" + os.path.join(self.work, "no-bus")),
                 ("an accessibility bus that never answers", "unix:path=" + silent_path)]
        try:
            for name, address in cases:
                log = "launcher-" + name.replace(" ", "-") + ".log"
                launcher = self.start([self.args.launcher], log,
                                      env=self.env(XDG_DATA_HOME=data_home, LANG="en_US.UTF-8",
                                                   AT_SPI_BUS_ADDRESS=address))
                self.window = self.find_window()
                drawn = self.window is not None and self.wait_for(
                    lambda: self.main_button_shown(self.screenshot("no-reader")), 30)
                self.check(f"with {name} the window opens and draws its main button", drawn)
                launcher.send_signal(signal.SIGTERM)
                try:
                    code = launcher.wait(timeout=60)
                except Exception:
                    code = None
                self.check(f"with {name} the launcher closes cleanly", code == 0, f"{code}")
                with open(os.path.join(self.work, log), errors="replace") as f:
                    said = f.read()
                self.check(f"with {name} the launcher says nothing of it",
                           not any(w in said for w in ("AT-SPI", "atk", "dbind", "CRITICAL")),
                           said[-400:])
        finally:
            silent.close()


def in_a_session_bus_of_its_own(script, build):
    """Runs `script` again under a session bus of this run's own, which the accessibility bus
    starts on and which ends with the run; returns only inside that run (None), or 77 when there
    is no dbus-run-session here. The bus and the accessibility registry keep their files in a
    home of the run's own under `build`."""
    if os.environ.get(SESSION_MARK) == "1":
        return None
    runner = shutil.which("dbus-run-session")
    if runner is None:
        print("SKIPPED: no dbus-run-session here")
        return 77
    home = os.path.join(build, os.path.splitext(os.path.basename(script))[0] + "-home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"),
               **{SESSION_MARK: "1"})
    for name in ("AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE"):
        env.pop(name, None)
    os.execvpe(runner, [runner, "--", sys.executable, os.path.abspath(script), *sys.argv[1:]], env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--credentials", required=True)
    args = parser.parse_args()
    skipped = in_a_session_bus_of_its_own(__file__, args.build)
    if skipped is not None:
        return skipped
    return Run(args).main()


if __name__ == "__main__":
    sys.exit(main())
