#!/usr/bin/python3
"""Serves the demo site on loopback and starts the app built against it (scripts/run).

With a display the app runs until its window closes. Without one (no $DISPLAY) it runs
under Xvfb with a D-Bus session bus and a throw-away home folder; the site opens on its
downloads page, which downloads its sample files one after another, and once the page shows
them all a screenshot of the window is saved, its path printed, and everything stops."""

import argparse
import functools
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

DEMO = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(DEMO.parent / "tests"))  # the tests' harness package
from harness.session import SessionBus, Xvfb  # noqa: E402
from config import UPDATE_PATH  # noqa: E402
LOAD_TIMEOUT = 60  # seconds


class Handler(SimpleHTTPRequestHandler):
    loaded = threading.Event()
    downloaded = threading.Event()
    update_checked = threading.Event()
    # Where "/" leads; the screenshot run starts on the downloads page and downloads them all.
    home = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.split("?")[0] == UPDATE_PATH:
            # The demo build's update check: no update.
            Handler.update_checked.set()
            self.send_response(204)
            self.end_headers()
            return
        if self.path == "/" and Handler.home:
            self.send_response(302)
            self.send_header("Location", Handler.home)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def do_POST(self):
        events = {"/loaded": Handler.loaded, "/downloaded": Handler.downloaded}
        if self.path not in events:
            self.send_error(404)
            return
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        events[self.path].set()
        self.send_response(204)
        self.end_headers()


def serve(port):
    server = ThreadingHTTPServer(("127.0.0.1", port),
                                 functools.partial(Handler, directory=str(DEMO)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def headless(app, screenshot):
    xvfb = Xvfb("1400x1000x24")
    bus = SessionBus()
    display, address = xvfb.display, bus.address
    home = tempfile.TemporaryDirectory(prefix="zembu-demo-")
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address, GDK_BACKEND="x11",
               HOME=home.name, XDG_DATA_HOME=f"{home.name}/.local/share",
               XDG_CACHE_HOME=f"{home.name}/.cache", XDG_CONFIG_HOME=f"{home.name}/.config")
    Handler.home = "/downloads.html#all"
    proc = subprocess.Popen([app], env=env, stdin=subprocess.DEVNULL)
    try:
        for event, what in ((Handler.loaded, "load"), (Handler.downloaded, "download its files"),
                            (Handler.update_checked, "check for updates")):
            if not event.wait(LOAD_TIMEOUT):
                print(f"run: the demo did not {what} within {LOAD_TIMEOUT}s", file=sys.stderr)
                return 1
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                 "^Zembu$"], env=env, capture_output=True, text=True,
                                timeout=20).stdout.split()[-1]
        subprocess.run(["import", "-display", display, "-window", window, str(screenshot)],
                       check=True, timeout=30)
        print(screenshot)
        return 0
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        bus.close()
        xvfb.close()
        home.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--app", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--screenshot",
                        default=str(pathlib.Path(tempfile.gettempdir()) / "zembu-demo.png"))
    args = parser.parse_args()
    server = serve(args.port)
    try:
        if os.environ.get("DISPLAY"):
            return subprocess.call([args.app])
        return headless(args.app, pathlib.Path(args.screenshot).resolve())
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
