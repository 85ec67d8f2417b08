"""The window when things go wrong: an origin that cannot be reached, and a page whose web
process keeps ending."""

import errno
import os
import shutil
import signal
import socket
import ssl
import subprocess
import time

import pytest

from harness import screenshot, xdo
from harness.hangup import HangupServer
from harness.listener import Listener
from harness.network import CONNECTED_GLOBAL, DISCONNECTED, NetworkManager
from harness.server import HOST, ORIGIN, OriginServer, Response
from harness.wait import until, wait_for as wait_until

# The origin of the zembu-e2e-offline build: nothing listens there unless a test opens it.
OFFLINE_PORT = 27312
# The Retry button's colour: only the window's own pages have it.
RETRY_BLUE = "#2b63d9"
PORT_WAIT = 600


class ClosedPort:
    """Holds the offline origin's port bound but not listening: connections to it are
    refused, and no other test run can take it meanwhile. The connections of the test before
    may still wait out their TIME_WAIT on the port; SO_REUSEADDR binds over them."""

    def __init__(self):
        deadline = time.monotonic() + PORT_WAIT
        while True:
            self._sock = socket.socket()
            self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                self._sock.bind((HOST, OFFLINE_PORT))
                return
            except OSError as error:
                self._sock.close()
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise
                time.sleep(0.5)

    def release(self):
        if self._sock is not None:
            self._sock.close()
            self._sock = None


@pytest.fixture
def closed_port():
    port = ClosedPort()
    yield port
    port.release()


def shows_own_page(display, win, path):
    """Whether the window shows one of its own pages (the Retry button), saving it."""
    screenshot.save(display, win, path)
    return screenshot.count(path, RETRY_BLUE) > 500


def test_an_unreachable_origin_shows_the_offline_page_until_it_answers(
        server, launch, main_window, display, closed_port, tmp_path):
    app = launch("zembu-e2e-offline")
    win = main_window(app)
    shot = tmp_path / "offline.png"
    wait_until(lambda: shows_own_page(display, win, shot), 20, what="the offline page")
    if os.environ.get("ZEMBU_E2E_SCREENSHOTS"):
        shutil.copy(shot, os.path.join(os.environ["ZEMBU_E2E_SCREENSHOTS"], "offline.png"))

    # The origin comes up: the window loads it by itself, with no input.
    closed_port.release()
    origin = OriginServer(port=OFFLINE_PORT).start()
    try:
        assert origin.wait_report("loaded", timeout=15)["page"] == "/"
        # The next frame shows the page.
        assert until(lambda: not shows_own_page(display, win, shot), 5)
    finally:
        origin.close()
    assert app.running()


def test_retry_loads_the_failed_address_again(server, launch, main_window, display,
                                              closed_port, tmp_path):
    # The server reads each request and hangs up: the window cannot load the page, and the
    # test sees which requests the Retry link made (they come from the page, with a Referer).
    closed_port.release()
    hangup = HangupServer(HOST, OFFLINE_PORT)
    try:
        app = launch("zembu-e2e-offline")
        win = main_window(app)
        wait_until(lambda: shows_own_page(display, win, tmp_path / "shot.png"), 20,
                   what="the offline page")
        assert all("Referer:" not in r for r in hangup.seen())

        def follow_retry():
            # Tab reaches the link, the page's one control; the page is shown anew after
            # each failed try, so the keys go again until a request comes from the link.
            xdo.key(display, win, "Tab", "Return")
            return until(lambda: [r for r in hangup.seen() if "Referer:" in r], 3)

        clicked = wait_until(follow_retry, 30, what="a request from the Retry link")
        assert clicked[0].startswith("GET / HTTP/1.1\r\n")
        assert f"Referer: http://{HOST}:{OFFLINE_PORT}/\r\n" in clicked[0]
        # And the page is shown again after the failed retry.
        assert until(lambda: shows_own_page(display, win, tmp_path / "shot.png"), 10)
    finally:
        hangup.close()


def test_the_network_coming_back_loads_the_origin_at_once(launch, main_window, display,
                                                          closed_port, tmp_path):
    # The tries come 2 s and then 4 s apart, and the next one 8 s later; the network comes
    # back before that, and the window tries again at once.
    closed_port.release()
    hangup = HangupServer(HOST, OFFLINE_PORT)
    network = NetworkManager()
    try:
        app = launch("zembu-e2e-offline", env=network.app_env())
        win = main_window(app)
        wait_until(lambda: shows_own_page(display, win, tmp_path / "shot.png"), 20,
                   what="the offline page")
        network.set_state(DISCONNECTED)
        wait_until(lambda: len(hangup.attempts()) >= 3, 20, what="three tries")
        time.sleep(1)
        assert len(hangup.attempts()) == 3
        back = time.monotonic()
        network.set_state(CONNECTED_GLOBAL)
        wait_until(lambda: len(hangup.attempts()) >= 4, 20, what="a fourth try")
        assert hangup.attempts()[3] - back < 3
        assert app.running()
    finally:
        network.close()
        hangup.close()


def hang_up(request):
    request.close_connection = True
    request.connection.shutdown(socket.SHUT_RDWR)


def test_loads_stopped_on_purpose_and_failed_subframes_keep_the_page(
        server, launch, opened, home):
    # A subframe that fails, a navigation handed to the browser (cancelled in the window)
    # and a link that becomes a download: WebKit reports each as a failed load.
    server.home = "stays.html"
    server.route("/hangup", hang_up)
    server.route("/attachment", lambda request: Response(
        b"data", headers={"Content-Disposition": 'attachment; filename="kept.bin"'},
        content_type="application/octet-stream"))
    app = launch()
    server.wait_report("loaded")
    assert server.wait_report("stayed", timeout=15)
    assert opened() == [["http://example.invalid/away"]]
    wait_until(lambda: (home / "Downloads" / "kept.bin").exists())
    assert app.running()


def loads(server):
    return [r for r in server.reports if r["kind"] == "loaded"]


def crash(app, server, count):
    """Ends the page's web process once the page has loaded `count` times; the time."""
    wait_until(lambda: len(loads(server)) >= count and app.web_processes(), 20,
               what=f"load {count}")
    for pid in app.web_processes():
        os.kill(pid, signal.SIGKILL)
    return time.monotonic()


def typed(server, text):
    wait_until(lambda: text in [r["text"] for r in server.reports if r["kind"] == "typed"], 10,
               what=f"{text!r} typed")


def shown(server):
    return [(r["href"], r["text"]) for r in server.reports if r["kind"] == "shown"]


def test_a_crashed_page_loads_again_in_its_place_and_the_pages_behind_keep_their_fields(
        server, launch, main_window, display):
    """What the user typed on the page whose process ended is lost (WebKit saves a page's
    form fields when the page is left); the draft on the page before it is not, and Back
    goes there at once."""
    server.home = "compose.html"
    app = launch()
    server.wait_report("shown")
    win = main_window(app)
    xdo.focus(display, win)
    subprocess.run(["xdotool", "type", "--delay", "30", "draft"], env={"DISPLAY": display},
                   check=True, timeout=10)
    typed(server, "draft")
    subprocess.run(["xdotool", "mousemove", "--window", str(win), "640", "400", "click", "1"],
                   env={"DISPLAY": display}, check=True, timeout=10)
    server.wait_report("shown", where=lambda r: r["href"].endswith("?n=1"))
    time.sleep(1)  # the window has taken in the page
    subprocess.run(["xdotool", "type", "--delay", "30", "lost"], env={"DISPLAY": display},
                   check=True, timeout=10)
    typed(server, "lost")
    for pid in app.web_processes():
        os.kill(pid, signal.SIGKILL)
    wait_until(lambda: len(shown(server)) >= 3, 10, what="the page loaded again")
    assert shown(server)[-1] == (ORIGIN + "/compose.html?n=1", "")
    time.sleep(1)
    xdo.key(display, win, "alt+Left")
    wait_until(lambda: len(shown(server)) >= 4, 10, what="the page before")
    assert shown(server)[-1] == (ORIGIN + "/", "draft")
    assert app.running()


def test_a_page_that_keeps_crashing_is_reloaded_ever_later(server, launch, main_window,
                                                           display, tmp_path):
    server.home = "blank.html"
    app = launch()
    win = main_window(app)
    # The first crash: reloaded at once, silently.
    crash(app, server, 1)
    wait_until(lambda: len(loads(server)) >= 2, 10, what="the reload after the first crash")
    # Again at once: after 1 s.
    crashed = crash(app, server, 2)
    wait_until(lambda: len(loads(server)) >= 3, 10, what="the reload after the second crash")
    assert time.monotonic() - crashed >= 1.0
    # And again: after 2 s.
    crashed = crash(app, server, 3)
    wait_until(lambda: len(loads(server)) >= 4, 10, what="the reload after the third crash")
    assert time.monotonic() - crashed >= 2.0
    # And after 4 s, with the window's own page meanwhile.
    crashed = crash(app, server, 4)
    assert until(lambda: shows_own_page(display, win, tmp_path / "crashed.png"), 4)
    wait_until(lambda: len(loads(server)) >= 5, 15, what="the reload after the fourth crash")
    assert time.monotonic() - crashed >= 4.0
    assert app.running()


# The origin of the zembu-e2e-tls build, served with a certificate the test makes.
TLS_PORT = 27313
A11Y = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "harness",
                    "a11y.py")


class TlsOrigin:
    """An HTTPS server on the TLS build's origin that counts the connections made to it. Its
    certificate is self-signed, so no handshake completes: the app refuses it."""

    def __init__(self, cert, key):
        self.attempts = 0
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(cert, key)
        self._listener = Listener(HOST, TLS_PORT, self._answer, backlog=8)

    def _answer(self, conn):
        self.attempts += 1
        try:
            with self._context.wrap_socket(conn, server_side=True) as tls:
                tls.settimeout(5)
                tls.recv(4096)
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass

    def close(self):
        self._listener.close()


def self_signed(tmp_path, names):
    """A self-signed certificate for `names` (subjectAltName syntax) and its key."""
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                    "-subj", "/CN=Zembu test", "-addext", f"subjectAltName={names}",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=60)
    return cert, key


UNTRUSTED = "Its certificate is issued by an authority this computer does not trust."


@pytest.mark.parametrize("names, problems", [
    ("IP:127.0.0.1", [UNTRUSTED]),
    ("DNS:other.zembu.example", [UNTRUSTED, "Its certificate is issued for another name."]),
], ids=["untrusted", "another-name"])
def test_a_certificate_the_system_does_not_trust_gets_a_page_of_its_own(
        launch, main_window, display, app_env, backend, tmp_path, names, problems):
    # Read as a screen reader reads the window (the other tests keep the app off that bus).
    del app_env["NO_AT_BRIDGE"]
    del app_env["GTK_A11Y"]
    origin = TlsOrigin(*self_signed(tmp_path, names))
    try:
        app = launch("zembu-e2e-tls")
        win = main_window(app)
        shot = tmp_path / "certificate.png"
        wait_until(lambda: shows_own_page(display, win, shot), 20, what="the certificate page")

        # What the page says, where a screen reader can read the page (GTK 4 before 4.14
        # shows it no page).
        if not backend.matches("gtk4", "4.14"):
            env = {"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS":
                   app_env["DBUS_SESSION_BUS_ADDRESS"], "PATH": os.environ["PATH"]}
            wanted = ["Zembu can't connect to 127.0.0.1 safely", *problems,
                      "Zembu tries again when you choose Retry or Reload, and when the network "
                      "changes."]

            def said():
                out = subprocess.run(["/usr/bin/python3", A11Y, str(app.pid), "Zembu"], env=env,
                                     capture_output=True, text=True, timeout=20)
                said.last = out.stdout[-2000:]
                return out.returncode == 0 and all(w in out.stdout for w in wanted)

            assert until(said, timeout=30), said.last

        # It does not try again by itself; a Reload does, and the page stays.
        tried = origin.attempts
        time.sleep(3)
        assert origin.attempts == tried
        xdo.key(display, win, "F5")
        wait_until(lambda: origin.attempts > tried, 10, what="the reload's connection")
        time.sleep(1)
        assert shows_own_page(display, win, shot)
        assert app.running()
    finally:
        origin.close()
