#!/usr/bin/python3
"""The self-update as the user sees it: from the moment the app has found an update (its
package request) to the new version's page `load`, for the test bundles the end-to-end
update test uses (a 0.1.4 bundle updating itself to a published 0.1.5), under Xvfb with a
session bus. Prints each run and the median.

  bench/update_relaunch.py [--build build] [--runs 5]

Needs the build's test programs (zembu-e2e, zembu-e2e-next, zembu-release). Run by hand."""

import argparse
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))  # the tests' harness package
from harness.release import install_bundle, running_from, serve_release  # noqa: E402
from harness.server import OriginServer  # noqa: E402
from harness.session import SessionBus, Xvfb  # noqa: E402

def one_run(build, server, env, work):
    bundle = work / "opt" / "zembu"
    install_bundle(build, bundle, "e2e-0.1.4")
    found = []
    server.reset()
    serve_release(build, server, work, on_package=lambda: found.append(time.monotonic()))
    old = subprocess.Popen([str(bundle / "zembu")], env=env, stdin=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        old.wait(120)
        seen = len(server.reports)
        deadline = time.monotonic() + 60
        while not any(r["kind"] == "loaded" for r in server.reports[seen:]):
            if time.monotonic() > deadline:
                raise TimeoutError("the new version's page did not load")
            time.sleep(0.01)
        return time.monotonic() - found[0]
    finally:
        for pid in running_from(bundle / "zembu"):
            try:
                os.killpg(pid, signal.SIGTERM)
            except OSError:
                pass
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    xvfb, bus, server = Xvfb(), SessionBus(), OriginServer().start()
    times = []
    try:
        for i in range(args.runs):
            with tempfile.TemporaryDirectory(prefix="zembu-relaunch-") as work:
                work = pathlib.Path(work)
                home = work / "home"
                for sub in (".local/share", ".cache", ".config", "runtime"):
                    (home / sub).mkdir(parents=True)
                (home / "runtime").chmod(0o700)
                env = {"PATH": os.environ["PATH"], "DISPLAY": xvfb.display, "GDK_BACKEND": "x11",
                       "DBUS_SESSION_BUS_ADDRESS": bus.address, "HOME": str(home),
                       "XDG_DATA_HOME": str(home / ".local/share"),
                       "XDG_CACHE_HOME": str(home / ".cache"),
                       "XDG_CONFIG_HOME": str(home / ".config"),
                       "XDG_RUNTIME_DIR": str(home / "runtime"), "NO_AT_BRIDGE": "1"}
                times.append(one_run(build, server, env, work))
                print(f"run {i + 1}: update found -> new version's page load {times[-1]:.3f} s")
    finally:
        server.close()
        bus.close()
        xvfb.close()
    print(f"median of {len(times)}: {statistics.median(times):.3f} s")


if __name__ == "__main__":
    main()
