#!/usr/bin/python3
"""Start-up benchmark: Zembu against Debian's chromium --app, for the same local page.

For each run it measures the time from process start to the page's load event (the page
POSTs to this script's server on `load`), and one second later the PSS of the whole
process tree (the program and every process it started, from /proc/PID/smaps_rollup).
It prints each run and the medians, and the ratios Zembu / chromium.

  bench/startup.py [--build build] [--runs 5]

Needs build/zembu-bench (configure with -DZEMBU_BENCH=ON), chromium, Xvfb and dbus-daemon.
Each run starts with an empty profile. Run by hand on a quiet machine; no test runs this."""

import argparse
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness.session import SessionBus, Xvfb  # noqa: E402

PAGE = pathlib.Path(__file__).resolve().parent / "startup.html"
PORT = 47312  # zembu-bench's web origin is http://127.0.0.1:47312/
URL = f"http://127.0.0.1:{PORT}/"
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync"]
SETTLE = 1.0  # seconds after load before memory is read
TIMEOUT = 60.0


class Server:
    def __init__(self):
        self.loaded = threading.Event()
        self.loaded_at = 0.0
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
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if not outer.loaded.is_set():
                    outer.loaded_at = time.monotonic()
                    outer.loaded.set()
                self.send_response(204)
                self.end_headers()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


def tree(root):
    """The pids of `root` and all its descendants."""
    children = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        ppid = int(text[text.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(stat.parent.name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def one_run(server, argv, env):
    server.loaded.clear()
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        if not server.loaded.wait(TIMEOUT):
            raise RuntimeError(f"{argv[0]}: no load event within {TIMEOUT}s")
        load_ms = (server.loaded_at - start) * 1000
        time.sleep(SETTLE)
        return load_ms, pss_kib(tree(proc.pid)) / 1024
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--variant", action="append", default=[],
                        metavar="NAME:VAR=VALUE[,VAR=VALUE]",
                        help="also run Zembu with these environment variables set, e.g. "
                             "cairo:GSK_RENDERER=cairo (repeatable)")
    args = parser.parse_args()
    variants = {}
    for spec in args.variant:
        name, _, assignments = spec.partition(":")
        variants[f"zembu-{name}"] = dict(a.partition("=")[::2] for a in assignments.split(","))
    zembu = pathlib.Path(args.build).resolve() / "zembu-bench"
    chromium = shutil.which("chromium")
    if not zembu.exists() or not chromium:
        sys.exit(f"startup: needs {zembu} (-DZEMBU_BENCH=ON) and chromium")

    server = Server()
    xvfb, bus = Xvfb(), SessionBus()
    display, bus_address = xvfb.display, bus.address
    results = {"zembu": [], **{name: [] for name in variants}, "chromium": []}
    try:
        for run in range(args.runs):
            for name in results:
                with tempfile.TemporaryDirectory(prefix="zembu-bench-") as home:
                    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus_address,
                               HOME=home, XDG_DATA_HOME=f"{home}/data",
                               XDG_CACHE_HOME=f"{home}/cache", XDG_CONFIG_HOME=f"{home}/config",
                               GDK_BACKEND="x11", NO_AT_BRIDGE="1", **variants.get(name, {}))
                    argv = ([str(zembu)] if name.startswith("zembu") else
                            [chromium, f"--app={URL}", f"--user-data-dir={home}/profile",
                             *CHROMIUM_FLAGS])
                    load_ms, pss_mib = one_run(server, argv, env)
                    results[name].append((load_ms, pss_mib))
                    print(f"run {run + 1} {name:22} load {load_ms:7.0f} ms   PSS {pss_mib:7.1f} MiB",
                          flush=True)
    finally:
        server.httpd.shutdown()
        bus.close()
        xvfb.close()

    medians = {name: (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
               for name, runs in results.items()}
    print(f"\nmedians over {args.runs} runs              load event      PSS of the process tree")
    for name, (load_ms, pss_mib) in medians.items():
        print(f"  {name:30}  {load_ms:7.0f} ms      {pss_mib:7.1f} MiB")
    c = medians["chromium"]
    for name, z in medians.items():
        if name != "chromium":
            print(f"  {name + ' / chromium':30}  {z[0] / c[0]:7.2f}         {z[1] / c[1]:7.2f}")


if __name__ == "__main__":
    main()
