"""The self-update, end to end: a 0.1.4 bundle laid out by `cmake --install`, a 0.1.5
release made by `zembu-release publish` and served on loopback, and the real app in a real
window updating itself and starting again as 0.1.5."""

import os
import pathlib
import signal
import subprocess
import time

import pytest

from harness.app import BUILD_DIR, binary
from harness.server import UPDATE_ENDPOINT, Response

KEY = BUILD_DIR / "tests" / "update-keys" / "minisign.key"
PACKAGE = "zembu-0.1.5-linux-x86_64.tar.gz"


def install_bundle(prefix, component):
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix),
                    "--component", component], check=True, capture_output=True)
    return prefix


def publish(bundle, out):
    subprocess.run([str(binary("zembu-release")), "publish", str(bundle), "--version", "0.1.5",
                    "--base-url", "http://127.0.0.1:47311/update/", "--secret-key", str(KEY),
                    "--out", str(out), "--notes", "Test release"],
                   check=True, capture_output=True)
    return out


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


def wait_for(condition, timeout=60.0, what="condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.1)


@pytest.fixture
def release(tmp_path, server):
    """A 0.1.4 bundle to start and a 0.1.5 release published on the origin server."""
    bundle = install_bundle(tmp_path / "opt" / "zembu", "e2e-0.1.4")
    next_bundle = install_bundle(tmp_path / "next" / "zembu", "e2e-0.1.5")
    out = publish(next_bundle, tmp_path / "published")
    server.home = "update.html"
    server.route(UPDATE_ENDPOINT, lambda request: Response(
        (out / "latest.json").read_bytes(), content_type="application/json"))
    server.route(f"/update/{PACKAGE}", lambda request: Response(
        (out / PACKAGE).read_bytes(), content_type="application/gzip"))
    yield bundle, out
    for pid in running_from(bundle / "zembu"):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


def checks(server):
    return [path for method, path in server.requests if path.startswith(UPDATE_ENDPOINT)]


def test_installs_the_release_and_starts_it(release, server, launch):
    bundle, _ = release
    app = launch(str(bundle / "zembu"))

    # The old process installs 0.1.5 (whether its page has loaded by then or not), leaves
    # with status 0 and starts the new one, whose page loads.
    assert app.wait(timeout=120) == 0
    assert (bundle / "zembu").read_bytes() == binary("zembu-e2e-next").read_bytes()
    # It started the new one just before it ended: every page load from now on is the new
    # instance's.
    loads = len(server.reports)
    wait_for(lambda: any(r["kind"] == "loaded" for r in server.reports[loads:]),
             what="the new instance's page")
    assert running_from(bundle / "zembu"), "the new version is running"

    # The new version asked with its own version, found 0.1.5 and said nothing; nothing of
    # the installation is left.
    wait_for(lambda: f"{UPDATE_ENDPOINT}?current=0.1.5" in checks(server), what="new check")
    assert checks(server) == [f"{UPDATE_ENDPOINT}?current=0.1.4",
                              f"{UPDATE_ENDPOINT}?current=0.1.5"]
    time.sleep(1)
    assert app.stderr == ""
    assert sorted(p.name for p in bundle.parent.iterdir()) == ["zembu"]


def test_a_tampered_package_leaves_the_installed_version_running(release, server, launch):
    bundle, out = release
    package = bytearray((out / PACKAGE).read_bytes())
    package[len(package) // 2] ^= 0xFF
    server.route(f"/update/{PACKAGE}", lambda request: Response(
        bytes(package), content_type="application/gzip"))
    before = (bundle / "zembu").read_bytes()

    app = launch(str(bundle / "zembu"))
    server.wait_report("loaded", timeout=60)
    wait_for(lambda: "Could not update Zembu" in app.stderr, what="the failure line")
    time.sleep(1)
    assert app.stderr == "Could not update Zembu: The signature verification failed\n"
    assert app.running()
    assert (bundle / "zembu").read_bytes() == before
    assert sorted(p.name for p in bundle.parent.iterdir()) == ["zembu"]
