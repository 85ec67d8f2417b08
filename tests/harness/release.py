"""A published update for the test builds: the 0.1.4 and 0.1.5 bundles laid out by
`cmake --install` (components e2e-0.1.4 and e2e-0.1.5), the 0.1.5 release made by
`zembu-release publish` for the origin server's /update/, and the processes running from a
bundle. The end-to-end update tests and bench/update_relaunch.py use it."""

import os
import pathlib
import signal
import subprocess

from harness.server import UPDATE_ENDPOINT, Response

PACKAGE = "zembu-0.1.5-linux-x86_64.tar.gz"
BASE_URL = "http://127.0.0.1:27311/update/"


def install_bundle(build_dir, prefix, component):
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix),
                    "--component", component], check=True, capture_output=True)
    return prefix


def publish(build_dir, bundle, out):
    """Publishes `bundle` as 0.1.5 into `out`, signed with the test builds' update key, as the
    release of the 0.1.5 test configuration. The origin server is plain http, which the test
    builds' configuration allows."""
    key = pathlib.Path(build_dir) / "tests" / "update-keys" / "minisign.key"
    config = pathlib.Path(build_dir) / "tests" / "e2e-0.1.5.json"  # trusts that key
    subprocess.run([str(pathlib.Path(build_dir) / "zembu-release"), "publish", str(bundle),
                    "--version", "0.1.5", "--base-url", BASE_URL, "--secret-key", str(key),
                    "--out", str(out), "--notes", "Test release", "--allow-http",
                    "--config", str(config)],
                   check=True, capture_output=True)
    return out


def serve_release(build_dir, server, work, on_package=None):
    """Publishes the 0.1.5 bundle into WORK/published and serves it on the origin server as
    the update host does: the manifest at the update endpoint, the package under /update/
    (calling `on_package` at each request for it); "/" serves update.html. The folder."""
    next_bundle = install_bundle(build_dir, pathlib.Path(work) / "next" / "zembu", "e2e-0.1.5")
    out = publish(build_dir, next_bundle, pathlib.Path(work) / "published")

    def package(request):
        if on_package is not None:
            on_package()
        return Response((out / PACKAGE).read_bytes(), content_type="application/gzip")

    server.home = "update.html"
    server.route(UPDATE_ENDPOINT, lambda request: Response(
        (out / "latest.json").read_bytes(), content_type="application/json"))
    server.route(f"/update/{PACKAGE}", package)
    return out


def stop_running_from(program, sig=signal.SIGTERM):
    """Sends `sig` to every process whose executable is `program`."""
    for pid in running_from(program):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def running_from(program):
    """The ids of the processes whose executable is `program`."""
    pids = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(program):
                    pids.append(int(entry.name))
            except OSError:
                pass
    return pids
