"""Fixtures for the end-to-end tests: see README.md in this folder."""

import errno
import json
import os
import pathlib
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from harness import xdo  # noqa: E402
from harness.app import App  # noqa: E402
from harness.filemanager import FileManager  # noqa: E402
from harness.server import OriginServer  # noqa: E402
from harness.session import SessionBus, Xvfb  # noqa: E402

# Variables of the test run that the app's processes may see (sanitizer settings).
PASSED_THROUGH = ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
# How long a run waits for the origin's port while another run holds it, in seconds.
PORT_WAIT = 600


@pytest.fixture(scope="session")
def display():
    """The virtual display, e.g. ":7"."""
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


@pytest.fixture
def app_env(display, session_bus, home, open_log, open_env_log):
    """The environment the app runs in (a dict; tests may add to it before launching)."""
    env = {k: os.environ[k] for k in PASSED_THROUGH if k in os.environ}
    env.update({
        "DISPLAY": display,
        "GDK_BACKEND": "x11",
        "DBUS_SESSION_BUS_ADDRESS": session_bus,
        "HOME": str(home),
        "XDG_DATA_HOME": str(home / ".local/share"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_RUNTIME_DIR": str(home / "runtime"),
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
def main_window(display):
    """main_window(app) -> the X window id of the app's main window, waiting for it."""

    def find(app, timeout=20.0):
        return xdo.window(display, "Zembu", pid=app.pid, timeout=timeout)

    return find


@pytest.fixture
def file_manager(session_bus):
    """A file manager on the session bus that records the items it is asked to show."""
    manager = FileManager(session_bus)
    yield manager
    manager.close()
