"""The displays the app runs on (Xvfb on a free display number, with a window manager, and
weston's Wayland compositor inside it) and a D-Bus session bus."""

import os
import pathlib
import re
import subprocess
import tempfile
import time


def end(proc):
    """Stops a helper program: asked first, then killed if it has not gone in 10 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Xvfb:
    def __init__(self, size="1920x1200x24"):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class WindowManager:
    """Openbox on the X display `display`, with its own settings (the defaults of the Debian
    package): it frames each window with its title bar and borders, places it, and says how
    large its frame is (_NET_FRAME_EXTENTS) and where the work area is (_NET_WORKAREA)."""

    def __init__(self, display, home):
        home = pathlib.Path(home)
        home.mkdir(parents=True, exist_ok=True)
        self.display = display
        self._log = open(home / "openbox.log", "wb")
        self.proc = subprocess.Popen(
            ["openbox", "--sm-disable"],
            env={"DISPLAY": display, "HOME": str(home), "PATH": os.environ["PATH"]},
            stdout=self._log, stderr=self._log)
        # It is ready once it names its check window on the root window.
        deadline = time.monotonic() + 20
        while "window id" not in self.root_property("_NET_SUPPORTING_WM_CHECK"):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("openbox did not start")
            time.sleep(0.05)

    def root_property(self, name):
        return subprocess.run(["xprop", "-root", name], env={"DISPLAY": self.display},
                              capture_output=True, text=True, timeout=10).stdout

    def close(self):
        end(self.proc)
        self._log.close()


class SessionBus:
    """A private session bus. The services it starts (dconf, glib-networking's pacrunner,
    the accessibility bus) run with `env`, the environment of the bus (default: this
    process's)."""

    def __init__(self, env=None):
        # What the bus starts on demand gets a runtime folder of this session's own unless
        # `env` names one: the accessibility bus puts its socket there (else in
        # ~/.cache/at-spi, named by the display number only, where another session on the
        # machine would replace it).
        self._runtime = tempfile.TemporaryDirectory(prefix="zembu-bus-")
        bus_env = dict(os.environ if env is None else env)
        if env is None or "XDG_RUNTIME_DIR" not in env:
            bus_env["XDG_RUNTIME_DIR"] = self._runtime.name
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            env=bus_env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.proc.kill()
            self._runtime.cleanup()
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self._runtime.cleanup()


class Weston:
    """A Wayland compositor with its desktop shell, drawing with pixman into a window of the
    X display `x_display` (weston's X11 backend). Its seat is that display's keyboard and
    pointer, so the window it maps last is the active one, as on a desktop. Its debug
    protocol (--debug) lets `toplevels` read the scene."""

    SOCKET = "wayland-zembu"

    def __init__(self, runtime_dir, x_display, size=(1920, 1200)):
        self.runtime_dir = pathlib.Path(runtime_dir)
        self.runtime_dir.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.chmod(0o700)
        self.socket = self.runtime_dir / self.SOCKET
        self._log = open(self.runtime_dir / "weston.log", "wb")
        self.proc = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", f"--width={size[0]}",
             f"--height={size[1]}", f"--socket={self.SOCKET}", "--idle-time=0", "--no-config",
             "--debug"],
            env={"XDG_RUNTIME_DIR": str(self.runtime_dir), "PATH": os.environ["PATH"],
                 "DISPLAY": x_display},
            stdout=self._log, stderr=self._log)
        deadline = time.monotonic() + 20
        while not self.socket.exists():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("weston did not start")
            time.sleep(0.05)

    def client_env(self):
        """The environment of another Wayland client on this compositor."""
        return {"XDG_RUNTIME_DIR": str(self.runtime_dir), "WAYLAND_DISPLAY": self.SOCKET,
                "PATH": os.environ["PATH"]}

    def toplevels(self):
        """The top-level windows on screen: dicts of pid, title, app_id, width, height."""
        out = subprocess.run(["weston-debug", "scene-graph"],
                             env=self.client_env(),
                             capture_output=True, text=True, timeout=10).stdout
        found = []
        for view in _VIEW.finditer(out):
            x1, y1, x2, y2 = (int(view.group(k)) for k in ("x1", "y1", "x2", "y2"))
            found.append({"pid": int(view.group("pid")), "title": view.group("title"),
                          "app_id": view.group("app_id"), "width": x2 - x1,
                          "height": y2 - y1})
        return found

    def close(self):
        end(self.proc)
        self._log.close()


# A top-level window in weston's scene graph, and where it is (shadows included).
_VIEW = re.compile(
    r"role xdg_toplevel, PID (?P<pid>\d+), surface ID \d+, "
    r"top-level window '(?P<title>[^']*)' of (?P<app_id>\S+), 0x[0-9a-f]+\):\n"
    r"\s+position: \((?P<x1>-?\d+), (?P<y1>-?\d+)\) -> \((?P<x2>-?\d+), (?P<y2>-?\d+)\)")
