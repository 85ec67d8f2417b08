"""Navigation and new-window policy in the real window: what stays, what reaches the
system's open command (the recorder), what reaches nothing, and reveal URLs reaching the
file manager (a FileManager1 mock on the session bus)."""

import json
import pathlib
import subprocess
import time

import pytest

from harness import screenshot, xdo
from harness.server import ORIGIN, OriginServer, Response
from harness.wait import until as wait_until

HOME = ORIGIN + "/"
ELSEWHERE_PORT = 27312
ELSEWHERE = f"http://127.0.0.1:{ELSEWHERE_PORT}"
NOT_HANDED = "Could not open {} in the browser: the scheme {} is not handed to the system"


@pytest.fixture(scope="module")
def _elsewhere():
    server = OriginServer(port=ELSEWHERE_PORT).start()
    yield server
    server.close()


@pytest.fixture
def elsewhere(_elsewhere):
    """A server on another origin: nothing the window does may reach it."""
    _elsewhere.reset()
    yield _elsewhere
    _elsewhere.reset()


@pytest.fixture
def navigate(server, launch, main_window, display):
    """navigate(kind, to, click) starts the app on pages/nav.html with that plan, clicks the
    page when the plan needs a click (with mouse button `button`), and gives the app."""

    def run(kind, to=None, click=False, variant="zembu-e2e", hold=False, env=None, button=1):
        server.home = "nav.html"
        server.route("/plan", lambda request: Response(
            json.dumps({"kind": kind, "to": to, "hold": hold}), content_type="application/json"))
        app = launch(variant, env)
        server.wait_report("ready")
        if click:
            win = main_window(app)
            xdo.focus(display, win)
            subprocess.run(["xdotool", "mousemove", "--window", str(win), "640", "410",
                            "click", str(button)], env={"DISPLAY": display}, check=True,
                           timeout=10)
        return app

    return run


def handoff_failures(app):
    """The app's failure lines about opening an address or showing a file."""
    return [line for line in app.stderr.splitlines()
            if line.startswith(("Could not open ", "Could not show "))]


def stayed(server):
    """The address the page reports a moment after the navigation: it was not replaced."""
    return server.wait_report("stayed")["href"]


# (kind, address, clicked by the user): other origins, by every way of navigating.
HANDED_OFF = [
    ("link", ELSEWHERE + "/page?q=1#part", True),
    ("form", ELSEWHERE + "/submit", True),
    ("script", ELSEWHERE + "/scripted", False),
    ("frame", ELSEWHERE + "/framed", False),
    ("frame-self", ELSEWHERE + "/framed-later", False),
    ("link", "https://127.0.0.1:27311/other-scheme", True),
    ("script", "http://localhost:27311/other-host", False),
    ("link", "mailto:someone@zembu.example?subject=Hi", True),
    ("link", "about:blank", True),
]


@pytest.mark.parametrize("kind, to, click", HANDED_OFF)
def test_other_origins_go_to_the_system_and_the_window_stays(navigate, server, elsewhere,
                                                             opened, kind, to, click):
    app = navigate(kind, to, click)
    assert stayed(server) == HOME
    assert wait_until(lambda: opened())
    time.sleep(0.3)  # a second hand-off, if any, would show by now
    assert opened() == [[to]]
    assert elsewhere.requests == []
    assert handoff_failures(app) == []


def startup_id(env):
    """The startup id the open command was given: the same in both variables, in the form
    of an X11 startup notification id (the test display is X11)."""
    given = env.get("DESKTOP_STARTUP_ID")
    assert given and env.get("XDG_ACTIVATION_TOKEN") == given
    assert "_TIME" in given
    return given


def test_the_open_command_gets_a_startup_id_and_the_users_environment(navigate, server, opened,
                                                                      opened_env):
    to = ELSEWHERE + "/to-the-front"
    navigate("link", to, click=True)
    assert wait_until(lambda: opened_env())
    assert opened() == [[to]]
    env = opened_env()[0]
    startup_id(env)
    # The test display has no GPU: the app starts GTK without GL, and keeps that to itself,
    # as it keeps the allocator's settings it gives WebKit's processes.
    assert not {"GDK_DEBUG", "GSK_RENDERER", "GDK_GL", "GLIBC_TUNABLES"} & env.keys()


def test_a_failed_open_command_is_reported(navigate, server, opened):
    to = ELSEWHERE + "/failing"
    app = navigate("link", to, click=True, env={"ZEMBU_E2E_OPEN_STATUS": "4"})
    assert stayed(server) == HOME
    recorder = pathlib.Path(__file__).resolve().parents[1] / "harness" / "open-recorder"
    line = f'Could not open {to} in the browser: "{recorder}" "{to}" exited with status 4'
    assert wait_until(lambda: line in app.stderr)
    assert handoff_failures(app) == [line]
    assert opened() == [[to]]


@pytest.mark.parametrize("kind, to, click", [
    ("script", "http://sub.localhost:27311/sub", False),
    ("link", "http://127.0.0.1:27311/by-address", True),
])
def test_a_domain_origin_keeps_neither_subdomains_nor_addresses(navigate, server, opened, kind,
                                                                  to, click):
    app = navigate(kind, to, click, variant="zembu-e2e-localhost")
    assert stayed(server) == "http://localhost:27311/"
    assert wait_until(lambda: opened())
    time.sleep(0.3)
    assert opened() == [[to]]
    assert ("GET", "/sub") not in server.requests and ("GET", "/by-address") not in server.requests
    assert handoff_failures(app) == []


# (kind, address, clicked, its scheme when the handlers see it): other schemes could open or
# run local programs, so they never reach the open command. WebKit itself refuses a link to a
# file: URL or to blob:null before asking the handlers, but not a window for a file: URL.
OTHER_SCHEMES = [
    ("link", "file:///etc/hostname", True, None),
    ("open", "file:///etc/hostname", True, "file"),
    ("link", "zembu-test-app:run?what=calc", True, "zembu-test-app"),
    ("blank-link", "zembu-test-app:run", True, "zembu-test-app"),
    ("frame", "zembu-test-app:framed", False, "zembu-test-app"),
    # A data: document never loads: the window refuses its response, with the same line.
    ("script", "data:text/plain,hi", False, "data"),
    ("link", "blob:null/0b1c", True, None),
]


@pytest.mark.parametrize("kind, to, click, scheme", OTHER_SCHEMES)
def test_other_schemes_reach_nothing(navigate, server, opened, kind, to, click, scheme):
    app = navigate(kind, to, click)
    assert stayed(server) == HOME
    if scheme:
        assert wait_until(lambda: NOT_HANDED.format(to, scheme) in app.stderr)
    time.sleep(0.3)
    assert opened() == []
    assert handoff_failures(app) == ([NOT_HANDED.format(to, scheme)] if scheme else [])


def test_a_link_within_the_origin_stays_in_the_window(navigate, server, opened):
    app = navigate("link", HOME + "blank.html", click=True)
    server.wait_report("loaded", where=lambda report: report["page"] == "/blank.html")
    assert opened() == []
    assert handoff_failures(app) == []


def test_a_middle_click_on_a_link_of_the_origin_asks_for_a_new_window(navigate, server, opened):
    # As a browser opens it in a new tab, never in place of the page the user works in.
    app = navigate("link", HOME + "blank.html?middle", click=True, button=2)
    assert stayed(server) == HOME
    assert wait_until(lambda: opened() == [[HOME + "blank.html?middle"]])
    assert ("GET", "/blank.html?middle") not in server.requests
    assert handoff_failures(app) == []


def test_a_blob_url_of_the_origin_stays(navigate, server, opened):
    app = navigate("blob-frame")
    assert server.wait_report("blob-loaded")["href"].startswith("blob:" + ORIGIN + "/")
    assert stayed(server) == HOME
    assert opened() == []
    assert handoff_failures(app) == []


@pytest.mark.parametrize("kind, to, handed", [
    ("blank-link", HOME + "print", HOME + "print"),
    ("blank-link", ELSEWHERE + "/elsewhere", ELSEWHERE + "/elsewhere"),
    ("open", HOME + "print", HOME + "print"),
    ("open", ELSEWHERE + "/popup", ELSEWHERE + "/popup"),
    ("open", None, "about:blank"),
])
def test_new_windows_are_refused_and_handed_to_the_system(navigate, server, elsewhere, opened,
                                                          main_window, display, kind, to,
                                                          handed):
    app = navigate(kind, to, click=True)
    if kind == "open":
        assert server.wait_report("opened")["window"] is False
    assert stayed(server) == HOME
    assert wait_until(lambda: opened())
    time.sleep(0.3)
    assert opened() == [[handed]]
    assert elsewhere.requests == []
    assert handoff_failures(app) == []
    assert main_window(app)  # still there, and the only window of the app
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)],
                         env={"DISPLAY": display}, capture_output=True, text=True).stdout
    assert len(out.split()) == 1


@pytest.mark.parametrize("to", [
    "zembu-reveal:1",
    "zembu-reveal:18446744073709551615",
    "zembu-reveal:0",
    "zembu-reveal:-1",
    "zembu-reveal:abc",
    "zembu-reveal://1",
    "zembu-reveal:18446744073709551616",
])
def test_reveal_urls_without_a_saved_file_reach_nothing(navigate, server, opened, file_manager,
                                                        to):
    app = navigate("link", to, click=True)
    assert stayed(server) == HOME
    time.sleep(0.3)
    assert file_manager.shown() == []
    assert opened() == []
    assert handoff_failures(app) == []


def test_reveal_url_of_a_saved_download_shows_the_file(navigate, server, opened, file_manager,
                                                       home):
    server.route("/files/report.txt", lambda request: Response(
        "saved text", headers={"Content-Disposition": 'attachment; filename="report.txt"'},
        content_type="application/octet-stream"))
    navigate("download-reveal", HOME + "files/report.txt")
    saved = server.wait_report(
        "download", where=lambda report: report["detail"].get("state") == "saved")["detail"]
    assert stayed(server) == HOME
    path = home / "Downloads" / "report.txt"
    assert path.read_text() == "saved text"
    [(uris, given)] = file_manager.wait_shown()
    assert uris == [path.resolve().as_uri()]
    assert "_TIME" in given  # a startup id, so that the file manager comes to the front
    assert saved["reveal"].startswith("zembu-reveal:")
    assert opened() == []


def test_reveal_without_a_file_manager_opens_the_folder(navigate, server, opened, opened_env,
                                                        home):
    server.route("/files/alone.txt", lambda request: Response(
        "text", headers={"Content-Disposition": 'attachment; filename="alone.txt"'},
        content_type="application/octet-stream"))
    app = navigate("download-reveal", HOME + "files/alone.txt")
    server.wait_report("download", where=lambda report: report["detail"].get("state") == "saved")
    assert stayed(server) == HOME
    assert wait_until(lambda: opened())
    assert opened() == [[str((home / "Downloads").resolve())]]
    startup_id(opened_env()[0])
    assert handoff_failures(app) == []


def test_reveal_url_of_a_deleted_download_reports_it(navigate, server, opened, file_manager,
                                                     home):
    server.route("/files/gone.txt", lambda request: Response(
        "text", headers={"Content-Disposition": 'attachment; filename="gone.txt"'},
        content_type="application/octet-stream"))
    app = navigate("download-reveal", HOME + "files/gone.txt", hold=True)
    server.wait_report("download", where=lambda report: report["detail"].get("state") == "saved")
    path = home / "Downloads" / "gone.txt"
    path.unlink()
    server.route("/proceed", lambda request: Response("", 204))
    assert stayed(server) == HOME
    line = f"Could not show {path}: No such file or directory (os error 2)"
    assert wait_until(lambda: line in app.stderr)
    assert handoff_failures(app) == [line]
    assert file_manager.shown() == []
    assert opened() == []


# A PDF of the origin that the page itself puts in the window: WebKit's own viewer (PDF.js)
# shows it in the frame or the main view; nothing is downloaded or handed to the system.
PDF_PAGES = {
    "frame": '<iframe src="/doc.pdf" style="width: 900px; height: 700px; border: 0"></iframe>',
    "main view": '<script>location.href = "/doc.pdf"</script>',
}


def one_page_pdf():
    """A PDF of one page that a black box nearly fills, with its cross-reference table."""
    content = b"0 0 0 rg 72 72 468 648 re f"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)]
    pdf = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    table = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, table)
    return bytes(pdf)


@pytest.mark.parametrize("where", PDF_PAGES)
def test_a_pdf_the_page_shows_is_shown_in_the_window(server, launch, main_window, display,
                                                     home, opened, tmp_path, where):
    server.route("/doc.pdf", lambda request: Response(one_page_pdf(),
                                                      content_type="application/pdf"))
    server.route("/", lambda request: Response(PDF_PAGES[where]))
    app = launch()
    win = main_window(app)
    assert wait_until(lambda: ("GET", "/doc.pdf") in server.requests), "the PDF not asked for"
    time.sleep(3)  # the viewer draws the first page
    shot = tmp_path / "pdf.png"
    subprocess.run(["import", "-window", str(win), str(shot)], env={"DISPLAY": display},
                   check=True, timeout=20)
    white = screenshot.count(shot, "#ffffff", crop="900x600+0+40")
    # The viewer's toolbar and the page's black box, where a PDF that is not shown leaves
    # it white.
    assert white < 900 * 600 * 0.97
    assert list((home / "Downloads").iterdir()) == []
    assert opened() == []
    assert app.running()
