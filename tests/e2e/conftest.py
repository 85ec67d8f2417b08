"""Fixtures for the end-to-end tests: see README.md in this folder."""

import dataclasses
import errno
import json
import os
import time

import pytest

from harness import xdo
from harness.app import APP_PATH, BUILD_DIR, App, activate
from harness.filemanager import FileManager
from harness.server import OriginServer
from harness.session import SessionBus, Weston, Xvfb
from harness.wait import wait_for

# Variables of the test run that the app's processes may see (sanitizer settings).
PASSED_THROUGH = ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
# How long a run waits for the origin's port while another run holds it, in seconds.
PORT_WAIT = 600


# The display kinds a test may run on: the X server Xvfb, and the Wayland compositor weston.
DISPLAY_KINDS = ("x11", "wayland")


@dataclasses.dataclass(frozen=True)
class Backend:
    """The window backend of the build under test: its toolkit ("gtk3" or "gtk4") and the
    version of that GTK, e.g. (3, 24, 38)."""
    toolkit: str
    gtk_version: tuple

    def matches(self, toolkit, below=None):
        """Whether this is `toolkit`, and when `below` ("4.14") is given, older than it."""
        if self.toolkit != toolkit:
            return False
        return below is None or self.gtk_version < _version(below)


def _version(text):
    return tuple(int(part) for part in text.split(".") if part.isdigit())


def _backend():
    """ctest passes ZEMBU_E2E_TOOLKIT and ZEMBU_E2E_GTK_VERSION; a run by hand reads the
    same from the build folder (e2e-backend.env, written when it is configured)."""
    values = {}
    recorded = BUILD_DIR / "e2e-backend.env"
    if recorded.exists():
        for line in recorded.read_text().splitlines():
            key, _, value = line.partition("=")
            values[key] = value
    for key in ("ZEMBU_E2E_TOOLKIT", "ZEMBU_E2E_GTK_VERSION"):
        if key in os.environ:
            values[key] = os.environ[key]
    if "ZEMBU_E2E_TOOLKIT" not in values:
        raise RuntimeError(f"no ZEMBU_E2E_TOOLKIT, and {recorded} is missing: configure the build")
    return Backend(values["ZEMBU_E2E_TOOLKIT"],
                   _version(values.get("ZEMBU_E2E_GTK_VERSION", "0")))


BACKEND = _backend()


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "displays(*kinds): run the test once on each display kind named "
        "(\"x11\": Xvfb, \"wayland\": weston in Xvfb); x11 alone by default")
    config.addinivalue_line(
        "markers", "fails_on(toolkit, reason, below=None): an expected failure (strict) on "
        "that backend, or only where its GTK is older than `below` (\"4.14\")")


def pytest_collection_modifyitems(items):
    for item in items:
        for marker in item.iter_markers("fails_on"):
            toolkit = marker.args[0]
            if BACKEND.matches(toolkit, marker.kwargs.get("below")):
                item.add_marker(pytest.mark.xfail(reason=marker.kwargs["reason"], strict=True))


@pytest.fixture(scope="session")
def backend():
    """The window backend under test (a Backend): `backend.toolkit`, `backend.gtk_version`."""
    return BACKEND


def pytest_generate_tests(metafunc):
    marker = metafunc.definition.get_closest_marker("displays")
    if marker and "display_kind" in metafunc.fixturenames:
        assert set(marker.args) <= set(DISPLAY_KINDS), marker.args
        metafunc.parametrize("display_kind", marker.args, indirect=True)


@pytest.fixture
def display_kind(request):
    """What the app draws on in this test: "x11" unless the test is marked for more."""
    return getattr(request, "param", "x11")


@pytest.fixture(scope="session")
def _weston(tmp_path_factory, display):
    compositor = Weston(tmp_path_factory.mktemp("weston") / "runtime", display)
    yield compositor
    compositor.close()


@pytest.fixture(scope="session")
def display():
    """The virtual X display, e.g. ":7"."""
    server = Xvfb()
    yield server.display
    server.close()


@pytest.fixture(scope="session")
def session_bus():
    """The address of a private D-Bus session bus."""
    bus = SessionBus()
    yield bus.address
    bus.close()


@pytest.fixture(scope="session")
def _origin():
    # The port is fixed (it is compiled into the e2e builds): another test run on this
    # machine may hold it, so wait for it rather than fail.
    deadline = time.monotonic() + PORT_WAIT
    while True:
        try:
            server = OriginServer().start()
            break
        except OSError as error:
            if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(0.5)
    yield server
    server.close()


@pytest.fixture
def server(_origin):
    """The origin server, emptied for this test: set `server.home` to the page that "/"
    serves, add routes with `server.route`, wait for page reports with `server.wait_report`."""
    _origin.reset()
    yield _origin
    _origin.reset()


@pytest.fixture
def home(tmp_path):
    """A home folder with its XDG folders, for the app's website data and downloads."""
    root = tmp_path / "home"
    for sub in (".local/share", ".cache", ".config", "Downloads", "runtime"):
        (root / sub).mkdir(parents=True)
    (root / "runtime").chmod(0o700)
    (root / ".config/user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return root


@pytest.fixture
def open_log(tmp_path):
    """The file the recorder open command appends to: one JSON list of arguments a line."""
    return tmp_path / "opened.jsonl"


@pytest.fixture
def opened(open_log):
    """The argument lists the open command was run with, so far."""

    def read():
        if not open_log.exists():
            return []
        return [json.loads(line) for line in open_log.read_text().splitlines() if line]

    return read


@pytest.fixture
def open_env_log(tmp_path):
    """The file the recorder open command appends its environment to: one JSON object a run."""
    return tmp_path / "opened-env.jsonl"


@pytest.fixture
def opened_env(open_env_log):
    """The environments the open command ran with, so far, in the order of its runs."""

    def read():
        if not open_env_log.exists():
            return []
        return [json.loads(line) for line in open_env_log.read_text().splitlines() if line]

    return read


class X11Screen:
    """The app on the X server (Xvfb): its windows are X window ids, driven with xdotool."""
    kind = "x11"

    def __init__(self, display):
        self.display = display

    def env(self, home):
        return {"DISPLAY": self.display, "GDK_BACKEND": "x11"}

    def main_window(self, app, timeout=20.0):
        return xdo.window(self.display, "Zembu", pid=app.pid, timeout=timeout)

    def title(self, win):
        return xdo.name(self.display, win)

    def windows(self, app):
        code, out = xdo._run(self.display, "search", "--onlyvisible", "--pid", str(app.pid),
                             "--name", "^Zembu$")
        return [int(w) for w in out.split()] if code == 0 else []

    def close(self, app):
        xdo.close(self.display, self.main_window(app))

    def quit(self, app):
        xdo.key(self.display, self.main_window(app), "ctrl+q")


class WaylandScreen:
    """The app on weston (in Xvfb): its windows are weston's records of them (dicts: pid,
    title, app_id, width, height). The test has no input there: it closes and quits through
    the app's actions on the session bus, as its menu would."""
    kind = "wayland"

    def __init__(self, weston, session_bus):
        self.weston = weston
        self.session_bus = session_bus

    def env(self, home):
        # No DISPLAY, so nothing can fall back to X. The socket is looked up in the app's
        # runtime folder (WebKit's sandbox too).
        (home / "runtime" / Weston.SOCKET).symlink_to(self.weston.socket)
        return {"WAYLAND_DISPLAY": Weston.SOCKET, "GDK_BACKEND": "wayland"}

    def main_window(self, app, timeout=20.0):
        return wait_for(lambda: next((w for w in self.weston.toplevels()
                                      if w["pid"] == app.pid and w["title"] == "Zembu"), None),
                        timeout, what="the main window")

    def title(self, win):
        return win["title"]

    def windows(self, app):
        return [w for w in self.weston.toplevels() if w["pid"] == app.pid]

    def close(self, app):
        self.main_window(app)
        activate(self.session_bus, f"{APP_PATH}/window/1", "close")

    def quit(self, app):
        self.main_window(app)
        activate(self.session_bus, APP_PATH, "quit")


@pytest.fixture
def screen(request, display_kind, session_bus):
    """What the app draws on in this test, as `display_kind` says: an X11Screen or a
    WaylandScreen. Both give the app's environment for it (`env(home)`), find its main
    window (`main_window(app)`), read a window's title (`title(win)`), list its windows named
    "Zembu" (`windows(app)`), and close the main window (`close(app)`) and quit (`quit(app)`)
    as the user would."""
    if display_kind == "wayland":
        return WaylandScreen(request.getfixturevalue("_weston"), session_bus)
    return X11Screen(request.getfixturevalue("display"))


@pytest.fixture
def app_env(screen, session_bus, home, open_log, open_env_log):
    """The environment the app runs in (a dict; tests may add to it before launching). On
    Wayland it has no DISPLAY, so nothing can fall back to X."""
    env = {k: os.environ[k] for k in PASSED_THROUGH if k in os.environ}
    env.update(screen.env(home))
    env.update({
        "DBUS_SESSION_BUS_ADDRESS": session_bus,
        "HOME": str(home),
        "XDG_DATA_HOME": str(home / ".local/share"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_RUNTIME_DIR": str(home / "runtime"),
        # The system's data without /usr/local/share, where an administrator's earlier
        # `install-desktop-entry --system` may have left icons of another build of the app.
        "XDG_DATA_DIRS": "/usr/share",
        "LANG": "C.UTF-8",
        # No accessibility bus: GTK 4 reads GTK_A11Y (NO_AT_BRIDGE is GTK 3's). The About
        # test turns it back on to read the dialog.
        "NO_AT_BRIDGE": "1",
        "GTK_A11Y": "none",
        "ZEMBU_E2E_OPEN_LOG": str(open_log),
        "ZEMBU_E2E_OPEN_ENV_LOG": str(open_env_log),
    })
    return env


@pytest.fixture
def launch(app_env, tmp_path):
    """Starts a test build of the app: launch() runs build/zembu-e2e, launch("name") another
    variant. Every app still running is stopped when the test ends."""
    apps = []

    def start(name="zembu-e2e", env=None):
        app = App(name, dict(app_env, **(env or {})), tmp_path)
        apps.append(app)
        return app

    yield start
    for app in apps:
        app.stop()


@pytest.fixture
def main_window(screen):
    """main_window(app) -> the app's main window, waiting for it: its X window id, or on
    Wayland weston's record of it (a dict: pid, title, app_id, width, height)."""
    return screen.main_window


@pytest.fixture
def window_title(screen):
    """window_title(win) -> the title of a window that main_window found."""
    return screen.title


@pytest.fixture
def app_windows(screen):
    """app_windows(app) -> the app's windows named "Zembu" on screen (X ids, or weston's
    records)."""
    return screen.windows


@pytest.fixture
def close_window(screen):
    """close_window(app) closes the main window as the user would: on X with the window
    manager's close message, on Wayland (where the test has no input) with the window's
    Close Window action."""
    return screen.close


@pytest.fixture
def quit_app(screen):
    """quit_app(app) quits as the user would: on X with Ctrl+Q, on Wayland with Quit."""
    return screen.quit


@pytest.fixture
def file_manager(session_bus):
    """A file manager on the session bus that records the items it is asked to show."""
    manager = FileManager(session_bus)
    yield manager
    manager.close()
