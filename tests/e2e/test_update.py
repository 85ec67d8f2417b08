"""The self-update, end to end: a 0.1.4 bundle laid out by `cmake --install`, a 0.1.5
release made by `zembu-release publish` and served on loopback, and the real app in a real
window updating itself and starting again as 0.1.5."""

import json
import os
import subprocess
import threading
import time

import pytest

from harness import xdo
from harness.app import BUILD_DIR, binary, environment, own_lines
from harness.release import PACKAGE, install_bundle, running_from, serve_release, stop_running_from
from harness.server import UPDATE_ENDPOINT, Response
from harness.session import SessionBus
from harness.wait import wait_for

@pytest.fixture
def release(tmp_path, server):
    """A 0.1.4 bundle to start and a 0.1.5 release published on the origin server."""
    bundle = install_bundle(BUILD_DIR, tmp_path / "opt" / "zembu", "e2e-0.1.4")
    out = serve_release(BUILD_DIR, server, tmp_path)
    yield bundle, out
    stop_running_from(bundle / "zembu")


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
    # With the environment the old one was started with, not what it gave its web processes.
    for pid in running_from(bundle / "zembu"):
        assert not [e for e in environment(pid) if e.startswith(b"GLIBC_TUNABLES=")]

    # The new version asked with its own version, found 0.1.5 and said nothing; nothing of
    # the installation is left.
    wait_for(lambda: f"{UPDATE_ENDPOINT}?current=0.1.5" in checks(server), what="new check")
    assert checks(server) == [f"{UPDATE_ENDPOINT}?current=0.1.4",
                              f"{UPDATE_ENDPOINT}?current=0.1.5"]
    time.sleep(1)
    assert own_lines(app.stderr) == ""
    assert sorted(p.name for p in bundle.parent.iterdir()) == ["zembu"]


def openpgp_key(folder):
    """An Ed25519 OpenPGP key made for the run, exported as a secret key file."""
    home = folder / "gnupg"
    home.mkdir(mode=0o700)
    gpg = ["gpg", "--homedir", str(home), "--batch", "--no-tty"]
    subprocess.run([*gpg, "--passphrase", "", "--quick-gen-key", "Test <t@zembu.example>",
                    "ed25519", "sign", "never"], check=True, capture_output=True, timeout=60)
    key = folder / "apt-key.asc"
    key.write_bytes(subprocess.run([*gpg, "--armor", "--export-secret-keys"], check=True,
                                   capture_output=True, timeout=60).stdout)
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "gpg-agent"], check=False)
    return key


def test_the_debian_package_s_app_leaves_updates_to_the_package_manager(release, server,
                                                                         launch, tmp_path):
    """The bundle as the Debian package lays it out under /opt/zembu (here unpacked with
    dpkg-deb), started while a newer update package is offered: it asks nothing, replaces
    nothing and says nothing, and the page works."""
    bundle, _ = release
    made = subprocess.run([str(BUILD_DIR / "zembu-release"), "deb", str(bundle), "--version",
                           "0.1.4", "--base-url", "https://download.zembu.example",
                           "--apt-key", str(openpgp_key(tmp_path)), "--out",
                           str(tmp_path / "deb"), "--maintainer", "Zembu <dev@zembu.example>",
                           "--config", str(BUILD_DIR / "tests" / "e2e-0.1.4.json")],
                          capture_output=True, text=True, timeout=300)
    assert made.returncode == 0, made.stderr
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", made.stdout.strip(), str(root)], check=True)
    installed = root / "opt" / "zembu"
    before = (installed / "zembu").read_bytes()
    app = launch(str(installed / "zembu"))
    server.wait_report("loaded", timeout=60)
    # The same app from its own bundle asks at once (test_installs_the_release_and_starts_it).
    time.sleep(5)
    assert checks(server) == []
    assert app.running()
    assert own_lines(app.stderr) == ""
    assert (installed / "zembu").read_bytes() == before
    app.stop()
    stop_running_from(installed / "zembu")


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


def test_server_text_in_the_failure_line_is_escaped(server, launch):
    manifest = {"version": "0.2\n\u001b[2J"}
    server.route(UPDATE_ENDPOINT, lambda request: Response(
        json.dumps(manifest), content_type="application/json"))
    server.home = "update.html"
    app = launch()
    server.wait_report("loaded", timeout=60)
    wait_for(lambda: "Could not update Zembu" in app.stderr, what="the failure line")
    time.sleep(1)
    assert app.stderr.startswith(
        "Could not update Zembu: invalid value for `version`: 0.2\\x0a\\x1b[2J: "), app.stderr
    assert app.stderr.count("\n") == 1 and "\x1b" not in app.stderr
    assert app.running()


def gnome_with_a_pac_file(app_env, pac_url):
    """A session bus of the app's own whose GNOME settings (in the app's dconf) name a PAC
    file for every host but localhost, and the app's environment on it."""
    env = dict(app_env, XDG_CURRENT_DESKTOP="GNOME")
    bus = SessionBus(env=dict(os.environ, **env))
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    for key, value in [("mode", "auto"), ("autoconfig-url", pac_url),
                       ("ignore-hosts", "['localhost']")]:
        subprocess.run(["gsettings", "set", "org.gnome.system.proxy", key, value], check=True,
                       env=dict(os.environ, **env))
    return bus, env


@pytest.mark.parametrize("stage", ["check", "download", "pac"])
def test_quitting_while_the_update_is_fetched_ends_at_once(server, launch, main_window,
                                                           display, stage, app_env):
    """The endpoint (or the package, or the PAC file that the desktop's proxy settings name
    for the endpoint) never answers; quitting still ends with status 0 and no line, and the
    update task does not outlive the process."""
    release = threading.Event()
    asked = threading.Event()

    def hang(request):
        asked.set()
        release.wait(60)
        return Response(b"", 204)

    if stage == "check":
        server.route(UPDATE_ENDPOINT, hang)
    else:
        manifest = {"version": "0.1.5", "url": "http://127.0.0.1:27311/update/pkg",
                    "signature": "c2ln"}
        server.route(UPDATE_ENDPOINT, lambda r: Response(json.dumps(manifest),
                                                         content_type="application/json"))
        server.route("/update/pkg", hang)
    bus, env, program = None, None, "zembu-e2e"
    if stage == "pac":
        # The page comes from localhost, which the settings leave direct; the endpoint is
        # on 127.0.0.1, whose proxy the PAC file would say.
        server.route("/proxy.pac", hang)
        bus, env = gnome_with_a_pac_file(app_env, "http://127.0.0.1:27311/proxy.pac")
        program = "zembu-e2e-localhost"
    server.home = "update.html"
    try:
        app = launch(program, env)
        server.wait_report("loaded")
        assert asked.wait(30)
        xdo.key(display, main_window(app), "ctrl+q")
        assert app.wait(timeout=10) == 0
        assert app.stderr == ""
    finally:
        release.set()
        if bus:
            bus.close()


def test_the_restart_waits_for_a_download_in_progress(release, server, launch, home):
    """The installation ends while the page downloads a file: the restart waits until the
    file is saved, then the new version starts."""
    bundle, out = release
    finished = []
    size = 40 * 1024

    def slow(request):
        request.send_response(200)
        request.send_header("Content-Type", "application/octet-stream")
        request.send_header("Content-Length", str(size))
        request.end_headers()
        for _ in range(8):
            time.sleep(0.5)
            request.wfile.write(b"z" * (size // 8))
            request.wfile.flush()
        finished.append(time.monotonic())
        return None

    def latest(request):
        # The check answers once the page has been told that the download is going.
        server.wait_report("download", timeout=60,
                           where=lambda r: r["detail"]["state"] == "going")
        return Response((out / "latest.json").read_bytes(), content_type="application/json")

    server.home = "update-download.html"
    server.route("/slow.bin", slow)
    server.route(UPDATE_ENDPOINT, latest)
    app = launch(str(bundle / "zembu"))
    assert app.wait(timeout=120) == 0
    ended = time.monotonic()
    assert finished and finished[0] <= ended
    assert (home / "Downloads" / "slow.bin").read_bytes() == b"z" * size
    saved = server.wait_report("download", where=lambda r: r["detail"]["state"] == "saved")
    assert saved["detail"]["file"] == "slow.bin"
    loads = len(server.reports)
    wait_for(lambda: any(r["kind"] == "loaded" for r in server.reports[loads:]),
             what="the new instance's page")
    assert app.stderr == ""
