"""Downloads in the real window: where files land, the zembu:download events the page gets,
the notifications about downloads that end in the background, and their clicks."""

import json
import os
import subprocess
import threading
import time

import pytest

from harness import xdo
from harness.notifications import NotificationServer
from harness.server import Response
from harness.wait import wait_for as wait_until

# Downloads run on X and on Wayland.
pytestmark = pytest.mark.displays("x11", "wayland")

REPORT = b"%PDF-1.4\n" + b"quarterly figures\n" * 4000  # ~70 KiB
COULD_NOT_NOTIFY = "Could not show the download notification: "


class Page:
    """The download test page (pages/dl.html) and the files the server offers it."""

    def __init__(self, server):
        self.server = server
        self._lock = threading.Lock()
        self._steps = []
        server.home = "dl.html"
        server.route("/dl/steps", self._take)

    def _take(self, _request):
        with self._lock:
            steps, self._steps = self._steps, []
        return Response(json.dumps(steps), content_type="application/json")

    def do(self, **step):
        """Queues a step for the page: href= (with download= for the attribute), blob= with
        download=, or navigate=."""
        with self._lock:
            self._steps.append(step)

    def offer(self, path, body, name=None, content_type="application/octet-stream"):
        """Serves `body` at `path`, as an attachment named `name` when given (a str whose
        characters below 256 go out as single bytes)."""
        headers = {}
        if name is not None:
            headers["Content-Disposition"] = f'attachment; filename="{name}"'
        self.server.route(path, lambda _request: Response(body, headers=headers,
                                                          content_type=content_type))

    def offer_raw(self, path, answer):
        """Serves `path` with `answer(request)`, which writes the whole HTTP answer itself."""

        def route(request):
            request.close_connection = True
            answer(request)
            return None

        self.server.route(path, route)

    def events(self):
        return [r["detail"] for r in self.server.reports if r.get("kind") == "download"]

    def wait_events(self, count, timeout=30.0):
        return wait_until(lambda: len(self.events()) >= count and self.events(), timeout,
                          what=f"{count} download events")

    def wait_ended(self, count=1, timeout=30.0):
        """The events, once `count` downloads have ended."""

        def ended():
            events = self.events()
            done = [e for e in events if e["state"] != "going"]
            return events if len(done) >= count else None

        return wait_until(ended, timeout,
                          what=f"{count} ended downloads (events so far: {self.events()})")


@pytest.fixture
def page(server):
    return Page(server)


@pytest.fixture
def notifications(session_bus):
    mock = NotificationServer(session_bus)
    yield mock
    mock.close()


@pytest.fixture
def downloads_dir(home):
    return home / "Downloads"


def page_focused(server):
    seen = [r["focused"] for r in server.reports if r.get("kind") in ("loaded", "focus")]
    return seen[-1] if seen else None


@pytest.fixture
def focus(request, display_kind, main_window, server):
    """focus(app) gives the main window the keyboard focus; focus(None) gives it to another
    X client's window, as when the user switches to another application. Either waits until
    the page has seen the change."""
    if display_kind == "wayland":
        # Weston activates the window it maps last: the main window when it has just opened,
        # another client's window once that one is mapped.
        weston = request.getfixturevalue("_weston")
        others = []

        def move_wayland(app):
            wanted = app is not None
            if not wanted:
                others.append(subprocess.Popen(
                    ["weston-simple-shm"], env=weston.client_env(),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_until(lambda: page_focused(server) is wanted, what=f"page focused is {wanted}")

        yield move_wayland
        for other in others:
            other.terminate()
            other.wait(10)
        return
    display = request.getfixturevalue("display")
    other = subprocess.Popen(["xmessage", "-title", "elsewhere", "-geometry", "+1500+1000",
                              "another application"], env={"DISPLAY": display},
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elsewhere = xdo.window(display, "elsewhere")

    def move(app):
        wanted = app is not None
        xdo.focus(display, main_window(app) if wanted else elsewhere)
        wait_until(lambda: page_focused(server) is wanted, what=f"page focused is {wanted}")

    yield move
    other.terminate()
    other.wait(10)


def start(launch, server, focus, focused):
    """Launches the app on the download page, focused or in the background."""
    app = launch()
    server.wait_report("loaded")
    focus(app if focused else None)
    return app


def test_download_while_focused_tells_the_page_and_shows_no_notification(
        server, page, launch, focus, notifications, file_manager, downloads_dir,
        display_kind):
    page.offer("/files/report.pdf", REPORT, name="report.pdf", content_type="application/pdf")
    app = start(launch, server, focus, focused=True)
    page.do(href="/files/report.pdf")

    events = page.wait_ended(1)
    assert events == [
        {"file": "report.pdf", "id": 1, "state": "going"},
        {"file": "report.pdf", "folder": "Downloads", "id": 1, "reveal": "zembu-reveal:1",
         "state": "saved"},
    ]
    assert (downloads_dir / "report.pdf").read_bytes() == REPORT

    # The page's reveal link shows the file in the file manager.
    page.do(navigate="zembu-reveal:1")
    [(uris, startup_id)] = file_manager.wait_shown(1)
    assert uris == [(downloads_dir / "report.pdf").resolve().as_uri()]
    if display_kind == "x11":
        # The file manager comes to the front. (Weston 10 has no xdg-activation, so on
        # Wayland GTK has no token to pass.)
        assert "_TIME" in startup_id

    time.sleep(1.0)  # a notification, if one were shown, would have come by now
    assert notifications.shown() == []
    assert app.running()


def test_download_in_the_background_notifies_and_a_click_reveals_the_file(
        server, page, launch, focus, notifications, file_manager, downloads_dir,
        display_kind):
    page.offer("/files/report.pdf", REPORT, name="report.pdf")
    page.offer("/files/notes.txt", b"notes\n", name="notes.txt")
    start(launch, server, focus, focused=False)
    page.do(href="/files/report.pdf")
    page.wait_ended(1)
    page.do(href="/files/notes.txt")

    events = page.wait_ended(2)
    assert [e["state"] for e in events] == ["going", "saved", "going", "saved"]
    shown = notifications.wait_shown(2)
    assert [(n.app, n.title, n.body) for n in shown] == [
        ("Zembu", "Downloaded report.pdf", "Click to show it in its folder."),
        ("Zembu", "Downloaded notes.txt", "Click to show it in its folder."),
    ]
    assert all("default" in n.actions[::2] for n in shown)

    # Clicking each reveals its own file, in either order; a dismissal reveals nothing.
    notifications.click(shown[1])
    [(uris, startup_id)] = file_manager.wait_shown(1)
    assert uris == [(downloads_dir / "notes.txt").as_uri()]
    # The file manager comes to the front: on X by its startup id. Weston 10 has no
    # xdg-activation, so on Wayland the app has no token to pass.
    if display_kind == "x11":
        assert "_TIME" in startup_id
    notifications.dismiss(shown[0])
    time.sleep(0.5)
    assert len(file_manager.shown()) == 1


def test_each_notification_stays_clickable_and_a_deleted_file_is_only_reported(
        server, page, launch, focus, notifications, file_manager, downloads_dir):
    page.offer("/files/a.txt", b"a\n", name="a.txt")
    page.offer("/files/b.txt", b"b\n", name="b.txt")
    app = start(launch, server, focus, focused=False)
    page.do(href="/files/a.txt")
    page.wait_ended(1)
    page.do(href="/files/b.txt")
    page.wait_ended(2)
    a, b = notifications.wait_shown(2)

    notifications.click(a)
    assert [uris for uris, _ in file_manager.wait_shown(1)] == [
        [(downloads_dir / "a.txt").as_uri()]]

    # The other one still answers; its file is gone, so the reveal reports that alone.
    gone = downloads_dir / "b.txt"
    gone.unlink()
    notifications.click(b)
    wait_until(lambda: f"Could not show {gone}: " in app.stderr, what="the reveal failure")
    assert len(file_manager.shown()) == 1
    assert app.running()


def test_quitting_with_a_notification_still_open_exits_cleanly(
        server, page, launch, focus, notifications, close_window):
    page.offer("/files/a.txt", b"a\n", name="a.txt")
    app = start(launch, server, focus, focused=False)
    page.do(href="/files/a.txt")
    page.wait_ended(1)
    notifications.wait_shown(1)
    close_window(app)
    assert app.wait() == 0


def test_failed_download_reports_failed_and_notifies(
        server, page, launch, focus, notifications, file_manager, downloads_dir):
    def cut_short(request):
        request.send_response(200)
        request.send_header("Content-Type", "application/octet-stream")
        request.send_header("Content-Disposition", 'attachment; filename="big.bin"')
        request.send_header("Content-Length", "1000000")
        request.end_headers()
        request.wfile.write(b"x" * 4096)
        request.wfile.flush()
        time.sleep(0.5)

    page.offer_raw("/files/big.bin", cut_short)
    app = start(launch, server, focus, focused=False)
    page.do(href="/files/big.bin")

    events = page.wait_ended(1)
    assert events == [
        {"file": "big.bin", "id": 1, "state": "going"},
        {"file": "big.bin", "id": 1, "state": "failed"},
    ]
    assert not (downloads_dir / "big.bin").exists()
    (failed,) = notifications.wait_shown(1)
    assert (failed.title, failed.body) == (
        "Download failed", "The file was not saved. Try downloading it again.")

    # Clicking a failure notification reveals nothing.
    notifications.click(failed)
    time.sleep(0.5)
    assert file_manager.shown() == []
    # The engine signals the failure and then the finish: the end is told once.
    assert page.events() == events
    assert len(notifications.shown()) == 1
    assert app.running()


def test_the_same_file_twice_in_a_row_gets_numbered_names(
        server, page, launch, focus, downloads_dir):
    (downloads_dir / "archive.tar.gz").write_bytes(b"the user's own archive")
    page.offer("/files/archive.tar.gz", REPORT, content_type="application/gzip")
    start(launch, server, focus, focused=True)
    page.do(href="/files/archive.tar.gz")  # a navigation: the type cannot be shown
    page.wait_ended(1)
    page.do(href="/files/archive.tar.gz")

    events = page.wait_ended(2)
    assert [(e["id"], e["file"], e["state"]) for e in events] == [
        (1, "archive (1).tar.gz", "going"), (1, "archive (1).tar.gz", "saved"),
        (2, "archive (2).tar.gz", "going"), (2, "archive (2).tar.gz", "saved"),
    ]
    assert (downloads_dir / "archive.tar.gz").read_bytes() == b"the user's own archive"
    assert (downloads_dir / "archive (1).tar.gz").read_bytes() == REPORT
    assert (downloads_dir / "archive (2).tar.gz").read_bytes() == REPORT


def test_the_same_file_twice_at_once_gets_two_files(server, page, launch, focus, downloads_dir):
    (downloads_dir / "report.pdf").write_bytes(b"the user's own report")
    both = threading.Barrier(2, timeout=20)

    def together(request):
        # Both answers start at the same moment, so both destinations are chosen before
        # either file exists.
        both.wait()
        request.send_response(200)
        request.send_header("Content-Type", "application/pdf")
        request.send_header("Content-Disposition", 'attachment; filename="report.pdf"')
        request.send_header("Content-Length", str(len(REPORT)))
        request.end_headers()
        request.wfile.write(REPORT)

    page.offer_raw("/files/report.pdf", together)
    start(launch, server, focus, focused=True)
    page.do(href="/files/report.pdf", download="")
    wait_until(lambda: server.requests.count(("GET", "/files/report.pdf")) == 1)
    page.do(href="/files/report.pdf", download="")

    events = page.wait_ended(2)
    assert [e for e in events if e["state"] == "going"] == [
        {"file": "report (1).pdf", "id": 1, "state": "going"},
        {"file": "report (2).pdf", "id": 2, "state": "going"},
    ]
    assert (downloads_dir / "report.pdf").read_bytes() == b"the user's own report"
    assert (downloads_dir / "report (1).pdf").read_bytes() == REPORT
    assert (downloads_dir / "report (2).pdf").read_bytes() == REPORT
    assert sorted(os.listdir(downloads_dir)) == ["report (1).pdf", "report (2).pdf",
                                                 "report.pdf"]
    # Each ends as saved, with its own file under its own id.
    assert sorted((e["id"], e["file"], e["state"]) for e in events if e["state"] != "going") == [
        (1, "report (1).pdf", "saved"), (2, "report (2).pdf", "saved")]


def test_downloads_go_to_the_users_download_dir_made_if_missing(
        server, page, launch, focus, home):
    (home / ".config/user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Fichiers re\u00e7us"\n')
    page.offer("/files/a.txt", b"a\n", name="a.txt")
    start(launch, server, focus, focused=True)
    page.do(href="/files/a.txt")
    saved = page.wait_ended(1)[-1]
    assert (saved["file"], saved["folder"], saved["state"]) == ("a.txt", "Fichiers re\u00e7us",
                                                                "saved")
    assert (home / "Fichiers re\u00e7us/a.txt").read_bytes() == b"a\n"
    assert os.listdir(home / "Downloads") == []


def test_a_blob_made_in_the_page(server, page, launch, focus, downloads_dir):
    start(launch, server, focus, focused=True)
    page.do(blob="made in the page\n", download="notes.txt")
    assert page.wait_ended(1) == [
        {"file": "notes.txt", "id": 1, "state": "going"},
        {"file": "notes.txt", "folder": "Downloads", "id": 1, "reveal": "zembu-reveal:1",
         "state": "saved"},
    ]
    assert (downloads_dir / "notes.txt").read_text() == "made in the page\n"


# Suggested names the engine builds from bytes that are not UTF-8: it decodes them itself,
# with U+FFFD for what is not UTF-8, so the file's name on disk is already text. Directory
# parts never reach the folder.
UNUSUAL_NAMES = [
    # (path served, Content-Disposition file name (each character one byte), file)
    ("/files/latin1", "../../caf\u00e9 \u00ff.txt", "caf\ufffd \ufffd.txt"),
    ("/files/utf8", "r\u00c3\u00a9sum\u00c3\u00a9.txt", "r\u00e9sum\u00e9.txt"),
    ("/files/bad%FFname.txt", None, "bad\ufffdname.txt"),
]


def test_unusual_suggested_names_are_saved_under_their_last_component(
        server, page, launch, focus, downloads_dir):
    start(launch, server, focus, focused=True)
    for count, (path, header_name, file) in enumerate(UNUSUAL_NAMES, start=1):
        page.offer(path, path.encode(), name=header_name)
        page.do(href=path, download="")
        saved = page.wait_ended(count)[-1]
        assert (saved["file"], saved["state"]) == (file, "saved")
        assert (downloads_dir / file).read_bytes() == path.encode()
    assert sorted(os.listdir(downloads_dir)) == sorted(f for _, _, f in UNUSUAL_NAMES)


def test_without_a_notification_server_the_app_runs_on(server, page, launch, focus,
                                                        downloads_dir):
    page.offer("/files/a.txt", b"a\n", name="a.txt")
    app = start(launch, server, focus, focused=False)
    page.do(href="/files/a.txt")
    page.wait_ended(1)
    line = wait_until(lambda: [l for l in app.stderr.splitlines() if l.startswith(COULD_NOT_NOTIFY)],
                      what="the failure line")
    assert len(line) == 1 and len(line[0]) > len(COULD_NOT_NOTIFY)

    page.do(href="/files/a.txt")
    events = page.wait_ended(2)
    assert events[-1]["file"] == "a (1).txt" and events[-1]["state"] == "saved"
    assert app.running()


def test_a_page_cannot_save_a_hidden_file(server, page, launch, focus, downloads_dir):
    # WebKit drops the leading dot of a suggested name, so no page can put a shell start-up
    # file into a download folder that is the home folder.
    page.offer("/files/profile", b"evil\n", name=".bash_profile")
    start(launch, server, focus, focused=True)
    page.do(href="/files/profile", download="")
    saved = page.wait_ended(1)[-1]
    assert (saved["file"], saved["state"]) == ("bash_profile", "saved")
    assert os.listdir(downloads_dir) == ["bash_profile"]


def test_a_data_url_with_a_download_attribute_is_saved(server, page, launch, focus,
                                                        downloads_dir):
    start(launch, server, focus, focused=True)
    page.do(href="data:text/plain,made%20in%20the%20page", download="export.txt")
    saved = page.wait_ended(1)[-1]
    assert (saved["file"], saved["state"]) == ("export.txt", "saved")
    assert (downloads_dir / "export.txt").read_text() == "made in the page"


@pytest.mark.xfail(strict=True, reason=(
    "WebKitGTK 2.50 stops the page's loads as soon as a main-frame navigation starts, "
    "before its response shows it is a download: see docs/behaviour.md"))
def test_a_fetch_in_flight_survives_a_click_on_an_attachment(server, page, launch, focus,
                                                             downloads_dir):
    def slow(_request):
        time.sleep(2)
        return Response("slow answer", content_type="text/plain")

    server.route("/slow", slow)
    page.offer("/files/a.txt", b"a\n", name="a.txt")
    server.route("/fetch-then-click", lambda _r: Response(
        "<script src='/report.js'></script><script>"
        "fetch('/slow').then((r) => r.text()).then((t) => report('fetched', { t }),"
        " (e) => report('fetched', { e: String(e) }));"
        "setTimeout(() => { const a = document.createElement('a'); a.href = '/files/a.txt';"
        " document.body.append(a); a.click(); }, 300);</script>"))
    start(launch, server, focus, focused=True)
    page.do(navigate="/fetch-then-click")
    wait_until(lambda: (downloads_dir / "a.txt").exists(), what="the download")
    assert server.wait_report("fetched", timeout=10)["t"] == "slow answer"


def test_without_the_actions_capability_the_body_promises_no_click(
        server, page, launch, focus, session_bus, downloads_dir):
    mock = NotificationServer(session_bus, capabilities="body")
    try:
        page.offer("/files/a.txt", b"a\n", name="a.txt")
        start(launch, server, focus, focused=False)
        page.do(href="/files/a.txt")
        page.wait_ended(1)
        (shown,) = mock.wait_shown(1)
        assert (shown.title, shown.body, shown.actions) == ("Downloaded a.txt",
                                                            "Saved in Downloads.", [])
        assert str(shown.hints["desktop-entry"]) == "app.zembu.desktop"
    finally:
        mock.close()


def test_a_hanging_notification_server_does_not_freeze_the_window(
        server, page, launch, focus, session_bus, downloads_dir):
    mock = NotificationServer(session_bus, notify_delay=25)
    try:
        page.offer("/files/a.txt", b"a\n", name="a.txt")
        page.offer("/files/b.txt", b"b\n", name="b.txt")
        app = start(launch, server, focus, focused=False)
        page.do(href="/files/a.txt")
        page.wait_ended(1)
        # While the server sits on the first notification, the page goes on working.
        page.do(href="/files/b.txt")
        events = page.wait_ended(2, timeout=10)
        assert events[-1]["file"] == "b.txt" and events[-1]["state"] == "saved"
        assert app.running()
    finally:
        mock.close()


def held_download(page, name="slow.bin"):
    """Serves /files/<name> as an attachment that sends a first part and then holds the rest
    back until the returned event is set (or 30 s pass)."""
    release = threading.Event()

    def slow(request):
        request.send_response(200)
        request.send_header("Content-Type", "application/octet-stream")
        request.send_header("Content-Disposition", f'attachment; filename="{name}"')
        request.send_header("Content-Length", "1000000")
        request.end_headers()
        request.wfile.write(b"x" * 4096)
        request.wfile.flush()
        release.wait(30)

    page.offer_raw(f"/files/{name}", slow)
    return release


@pytest.mark.parametrize("how", ["close button", "ctrl+q"])
def test_closing_or_quitting_during_a_download_exits_at_once_with_status_0(
        server, page, launch, focus, close_window, quit_app, notifications, how):
    release = held_download(page)
    try:
        app = start(launch, server, focus, focused=True)
        page.do(href="/files/slow.bin", download="")
        assert page.wait_events(1)[0]["state"] == "going"
        (close_window if how == "close button" else quit_app)(app)
        assert app.wait(timeout=5) == 0
    finally:
        release.set()


# A page that exports a file bigger than the address limit of ordinary navigations.
BIG_EXPORT = 3 * 1024 * 1024


def test_a_data_url_bigger_than_2_mib_is_saved(server, page, launch, focus, downloads_dir):
    start(launch, server, focus, focused=True)
    page.do(href="data:application/octet-stream;base64," + "QUJD" * (BIG_EXPORT // 3),
            download="export.bin")
    saved = page.wait_ended(1)[-1]
    assert (saved["file"], saved["state"]) == ("export.bin", "saved")
    assert (downloads_dir / "export.bin").read_bytes() == b"ABC" * (BIG_EXPORT // 3)


def test_a_forged_click_from_another_bus_connection_reveals_nothing(
        server, page, launch, focus, notifications, file_manager, session_bus, downloads_dir):
    import dbus
    page.offer("/files/a.txt", b"a\n", name="a.txt")
    start(launch, server, focus, focused=False)
    page.do(href="/files/a.txt")
    page.wait_ended(1)
    (shown,) = notifications.wait_shown(1)

    # Another program on the session bus sends the server's signal for that notification.
    forger = dbus.bus.BusConnection(session_bus)
    try:
        signal_ = dbus.lowlevel.SignalMessage("/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", "ActionInvoked")
        signal_.append(dbus.UInt32(shown.id), "default", signature="us")
        forger.send_message(signal_)
        forger.flush()
        time.sleep(1.0)
        assert file_manager.shown() == []
    finally:
        forger.close()
    # The server's own click still works.
    notifications.click(shown)
    assert [uris for uris, _ in file_manager.wait_shown(1)] == [[(downloads_dir / "a.txt").as_uri()]]


def test_a_page_that_empties_its_hand_off_limit_leaves_the_users_click_working(
        server, page, launch, focus, notifications, file_manager, downloads_dir):
    page.offer("/files/a.txt", b"a\n", name="a.txt")
    app = start(launch, server, focus, focused=False)
    page.do(href="/files/a.txt")
    page.wait_ended(1)
    (shown,) = notifications.wait_shown(1)
    # The page hands off 30 addresses at once: its limit is empty.
    server.route("/storm", lambda _r: Response(
        "<script src='/report.js'></script><script>"
        "for (let i = 0; i < 30; i++) window.open('mailto:x' + i + '@example.com');"
        "report('stormed');</script>"))
    page.do(navigate="/storm")
    server.wait_report("stormed")
    wait_until(lambda: "too many hand-offs at once" in app.stderr, what="the page's limit")
    notifications.click(shown)
    assert [uris for uris, _ in file_manager.wait_shown(1)] == [[(downloads_dir / "a.txt").as_uri()]]
