#!/usr/bin/python3
"""Dropped files benchmark: what a large dropped file costs Zembu, against Debian's chromium
--app on the same page.

A sparse file (--size MiB, 400 by default) is dragged from another app (the e2e tests' drag
source, tests/e2e/harness/dragsource.py) onto a chat page's drop zone (bench/files.html), in
Zembu and then in chromium, each with an empty profile on its own Xvfb display. For each the
benchmark prints, per process role (the app or browser, WebKit's web and network processes,
chromium's renderer and others), the PSS in MiB:

- before: on the page, before the drop;
- held: once the page has the File objects of the drop (the page says so);
- read: once the page has read every file through, a chunk at a time, as an upload streams
  it;
- peak: the highest PSS of each role sampled every 50 ms from the drop to the end.

The app process must stay near its usual size whatever the file's size: the bytes stream
from the file to the page and never pass through a script string in the app.

  bench/files.py [--build build] [--size 400] [--no-chromium]

Needs build/zembu-bench (configure with -DZEMBU_BENCH=ON), chromium, Xvfb, dbus-daemon and
xdotool. Run by hand on a quiet machine; no test runs this."""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests"))
from harness import xdo  # noqa: E402
from harness.session import SessionBus, Xvfb  # noqa: E402
from startup import CHROMIUM_FLAGS, PORT, URL, print_errors, pss_by_role, stop  # noqa: E402

PAGE = ROOT / "bench" / "files.html"
DRAG_SOURCE = ROOT / "tests" / "harness" / "dragsource.py"
TIMEOUT = 600.0
SETTLE = 1.0


class Server:
    """Serves bench/files.html; the page's POSTs (/loaded, /dropped, /read) are events. The
    answer to /dropped waits until the benchmark has measured the files held."""

    def __init__(self):
        self.events = {name: threading.Event() for name in ("loaded", "dropped", "read")}
        self.proceed = threading.Event()
        self.data = {}
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                body = PAGE.read_bytes() if self.path == "/" else b""
                self.send_response(200 if body else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                kind = self.path.strip("/")
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if kind in outer.events:
                    outer.data[kind] = json.loads(body or b"{}")
                    outer.events[kind].set()
                if kind == "dropped":
                    outer.proceed.wait(TIMEOUT)
                self.send_response(204)
                self.end_headers()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def reset(self):
        for event in self.events.values():
            event.clear()
        self.proceed.clear()
        self.data = {}

    def wait(self, kind):
        if not self.events[kind].wait(TIMEOUT):
            raise RuntimeError(f"the page did not tell {kind!r} within {TIMEOUT}s")


def drag(display, source, target):
    """The pointer drags from the middle of `source` to the middle of `target`, in steps."""
    def centre(win):
        x, y, width, height = xdo.geometry(display, win)
        return x + width // 2, y + height // 2

    env = {"DISPLAY": display}
    (x0, y0), (x1, y1) = centre(source), centre(target)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x0), str(y0), "mousedown", "1"],
                   env=env, check=True, timeout=10)
    for step in range(1, 11):
        subprocess.run(["xdotool", "mousemove", str(x0 + (x1 - x0) * step // 10),
                        str(y0 + (y1 - y0) * step // 10)], env=env, check=True, timeout=10)
        time.sleep(0.1)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", "1"], env=env, check=True, timeout=10)


class Peak:
    """The highest PSS of each role of the tree under `root`, sampled until stopped."""

    def __init__(self, root):
        self.peak = {}
        self.done = threading.Event()

        def sample():
            while not self.done.is_set():
                for who, mib in pss_by_role(root).items():
                    self.peak[who] = max(self.peak.get(who, 0.0), mib)
                time.sleep(0.05)

        self.thread = threading.Thread(target=sample, daemon=True)
        self.thread.start()

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


def one_program(name, title, argv, env, server, display, source):
    server.reset()
    errors = tempfile.TemporaryFile()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=errors, start_new_session=True)
    try:
        server.wait("loaded")
        time.sleep(SETTLE)
        win = xdo.window(display, title)
        xdo.focus(display, win)
        rows = {"before": pss_by_role(proc.pid)}
        peak = Peak(proc.pid)
        drag(display, source, win)
        server.wait("dropped")
        time.sleep(SETTLE)
        rows["held"] = pss_by_role(proc.pid)
        server.proceed.set()
        server.wait("read")
        time.sleep(SETTLE)
        rows["read"] = pss_by_role(proc.pid)
        rows["peak"] = peak.stop()
        print(f"\n{name}: the page got sizes {server.data['dropped'].get('sizes')}, "
              f"read {server.data['read'].get('total')} bytes")
        roles = sorted({who for row in rows.values() for who in row})
        print(f"  {'PSS, MiB':10}" + "".join(f"{who[:12]:>13}" for who in roles) + f"{'all':>10}")
        for label, row in rows.items():
            print(f"  {label:10}" + "".join(f"{row.get(who, 0.0):13.1f}" for who in roles)
                  + f"{sum(row.values()):10.1f}")
    except Exception:
        print_errors(name, errors)
        raise
    finally:
        stop(proc)
        errors.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", type=int, default=400, help="the dropped file's size, MiB")
    parser.add_argument("--no-chromium", action="store_true")
    args = parser.parse_args()
    zembu = pathlib.Path(args.build).resolve() / "zembu-bench"
    chromium = shutil.which("chromium")
    if not zembu.exists() or (not chromium and not args.no_chromium):
        sys.exit(f"files: needs {zembu} (-DZEMBU_BENCH=ON) and chromium")
    server = Server()
    xvfb, bus = Xvfb(), SessionBus()
    display = xvfb.display
    source = None
    try:
        with tempfile.TemporaryDirectory(prefix="zembu-bench-files-") as folder:
            video = pathlib.Path(folder) / "recording.mp4"
            with open(video, "wb") as f:
                f.write(b"\0\0\0\x18ftypmp42")
                f.truncate(args.size * 1024 * 1024)
            print(f"dropping {video.name}, {args.size} MiB (sparse)")
            env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus.address,
                       GDK_BACKEND="x11", NO_AT_BRIDGE="1")
            source = subprocess.Popen(["/usr/bin/python3", str(DRAG_SOURCE), str(video)], env=env,
                                      stdout=subprocess.PIPE, text=True)
            assert source.stdout.readline().strip() == "ready"
            source_win = xdo.window(display, "drag source", pid=source.pid)
            subprocess.run(["xdotool", "windowmove", "--sync", str(source_win), "1500", "100"],
                           env={"DISPLAY": display}, timeout=10)
            # Each program, the title of its window and its command.
            programs = {"zembu": ("Zembu", lambda home: [str(zembu)])}
            if not args.no_chromium:
                programs["chromium --app"] = ("files bench", lambda home: [
                    chromium, f"--app={URL}", f"--user-data-dir={home}/profile",
                    "--window-position=0,0", "--window-size=1200,800", *CHROMIUM_FLAGS,
                    "--no-sandbox"])  # this benchmark runs both programs as root
            for name, (title, argv) in programs.items():
                with tempfile.TemporaryDirectory(prefix="zembu-bench-") as home:
                    home_env = dict(env, HOME=home, XDG_DATA_HOME=f"{home}/data",
                                    XDG_CACHE_HOME=f"{home}/cache",
                                    XDG_CONFIG_HOME=f"{home}/config")
                    one_program(name, title, argv(home), home_env, server, display, source_win)
    finally:
        if source:
            source.kill()
            source.wait()
        server.httpd.shutdown()
        bus.close()
        xvfb.close()


if __name__ == "__main__":
    main()
