"""Starts the app built for the tests and collects its exit status and standard error."""

import os
import pathlib
import re
import signal
import subprocess
import time

from harness import SOURCE_DIR

BUILD_DIR = pathlib.Path(os.environ.get("ZEMBU_BUILD_DIR", SOURCE_DIR / "build"))
# The app's name on the session bus, and the object path of its actions and menus.
APP_ID = "app.zembu.desktop"
APP_PATH = "/app/zembu/desktop"


def environment(pid):
    """The environment a running process was started with: its NAME=VALUE entries, as bytes."""
    return pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")


def binary(name="zembu-e2e"):
    path = BUILD_DIR / name
    if not path.exists():
        raise FileNotFoundError(f"{path} is not built (set ZEMBU_BUILD_DIR)")
    return path


# A GLib message of WebKit's web and network processes, whose standard error is the app's:
# in their sandbox they go by no program name or by WebKit's ("** (process:2): WARNING **:
# ...", "(WebKitWebProcess:2): GLib-GObject-CRITICAL **: ..."). The app's own messages name
# it ("(zembu:1234)"). When the app ends while its web process is still starting, that
# process can say that its accessibility connection went away, or fail a check of its own.
HELPER_MESSAGE = re.compile(
    r"^\n?(\*\* )?\((process|WebKitWebProcess|WebKitNetworkProcess):\d+\): [^\n]*\n\n?", re.M)


def activate(bus, path, action):
    """Activates an action the app exports on the session bus `bus` (its address), as its
    menu would: `path` is APP_PATH for the app's actions, f"{APP_PATH}/window/1" for its
    first window's."""
    subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", path,
                    "--method", "org.gtk.Actions.Activate", action, "[]", "{}"],
                   env={"DBUS_SESSION_BUS_ADDRESS": bus}, check=True, capture_output=True,
                   timeout=10)


def own_lines(stderr):
    """What the app itself wrote of `stderr`: without the messages of WebKit's helper
    processes."""
    return HELPER_MESSAGE.sub("", stderr)


class App:
    """A running app: `name` is a test build in the build folder, or the path of a program
    (an installed bundle's); `command`, when given, is what runs it (the program as another
    user, for example)."""

    def __init__(self, name, env, workdir, command=None):
        program = pathlib.Path(name) if os.sep in str(name) else binary(name)
        self.stderr_path = pathlib.Path(workdir) / f"{program.name}-{time.monotonic_ns()}.stderr"
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(
            command or [str(program)], env=env, cwd=workdir, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=self._stderr, start_new_session=True)
        self.pid = self.proc.pid

    @property
    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def running(self):
        return self.proc.poll() is None

    def web_processes(self):
        """The pids of the WebKit web processes the app started (they share its session)."""
        found = []
        for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
            try:
                text = stat.read_text()
            except OSError:
                continue
            comm = text[text.index("(") + 1:text.rindex(")")]
            fields = text[text.rindex(")") + 2:].split()
            if comm.startswith("WebKitWebProces") and int(fields[2]) == self.pid:
                found.append(int(stat.parent.name))
        return found

    def wait(self, timeout=20.0):
        """The exit status, waiting for the process to end."""
        try:
            return self.proc.wait(timeout)
        finally:
            self._stderr.flush()

    def stop(self):
        """Ends the app and whatever it started (WebKit's processes share its session)."""
        if self.running():
            try:
                os.killpg(self.pid, signal.SIGTERM)
                self.proc.wait(10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self._stderr.close()
