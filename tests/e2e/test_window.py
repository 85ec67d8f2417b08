"""The main window, the page environment, website data and the exit statuses."""

import json
import os
import pathlib
import re
import signal
import subprocess
import time

import pytest

from harness import app as app_module, screenshot, xdo
from harness.server import Response
from harness.session import WindowManager, Xvfb
from harness.wait import until, wait_for as wait_until

SETUP_FAILED = "Failed to setup app: error encountered during setup hook: "


@pytest.mark.displays("x11", "wayland")
def test_window_opens_titled_at_its_content_size(server, launch, main_window, window_title):
    server.home = "size.html"
    app = launch()
    loaded = server.wait_report("loaded")
    assert (loaded["width"], loaded["height"]) == (1280, 820)
    win = main_window(app)
    assert window_title(win) == "Zembu"


def test_window_cannot_be_made_smaller_than_the_minimum(server, launch, main_window, display):
    server.home = "size.html"
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    # The size hints carry the minimum (a window manager enforces it) ...
    hints = subprocess.run(["xprop", "-id", str(win), "WM_NORMAL_HINTS"], env={"DISPLAY": display},
                           capture_output=True, text=True, timeout=10).stdout
    bar = xdo.geometry(display, win)[3] - 820
    assert f"program specified minimum size: 360 by {560 + bar}" in hints
    # ... and without one the window grows back after a resize below it.
    xdo.resize(display, win, 100, 100)
    sizes = lambda: [(r["width"], r["height"]) for r in server.reports  # noqa: E731
                     if r["kind"] == "resized"]
    wait_until(lambda: sizes() and sizes()[-1] == (360, 560))
    time.sleep(0.3)
    assert sizes()[-1] == (360, 560)


@pytest.fixture(scope="module")
def managed_display(tmp_path_factory):
    """A laptop's screen, 1920 x 1080, under a real window manager: openbox, which frames
    each window with a title bar and borders."""
    server = Xvfb("1920x1080x24")
    manager = WindowManager(server.display, tmp_path_factory.mktemp("openbox"))
    yield manager
    manager.close()
    server.close()


def cardinals(xprop_line):
    """The numbers of a CARDINAL property as xprop prints it ("NAME(CARDINAL) = 1, 1, 20, 5")."""
    _, _, values = xprop_line.partition("=")
    return [int(v) for v in values.split(",") if v.strip()]


def frame_on_screen(display, win):
    """(left, top, right, bottom) on the screen of the window with its frame, from where the
    window is and the frame's extents the window manager set on it; None before it has."""
    env = {"DISPLAY": display}
    extents = cardinals(subprocess.run(["xprop", "-id", str(win), "_NET_FRAME_EXTENTS"],
                                       env=env, capture_output=True, text=True,
                                       timeout=10).stdout)
    info = subprocess.run(["xwininfo", "-id", str(win)], env=env, capture_output=True,
                          text=True, timeout=10).stdout
    found = dict(re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info,
                            re.M))
    if len(extents) != 4 or len(found) != 4:
        return None
    left, right, top, bottom = extents
    x, y = int(found["Absolute upper-left X"]), int(found["Absolute upper-left Y"])
    return (x - left, y - top, x + int(found["Width"]) + right,
            y + int(found["Height"]) + bottom)


# At 1x the window fits as it is; at 2x the screen is 960 x 540 logical pixels, and the
# window with its title bar and borders takes the work area, no more.
@pytest.mark.parametrize("scale", [1, 2])
def test_window_and_its_frame_fit_the_screen_under_a_window_manager(server, launch,
                                                                    managed_display, scale):
    server.home = "size.html"
    display = managed_display.display
    app = launch(env={"DISPLAY": display, "GDK_SCALE": str(scale)})
    server.wait_report("loaded")
    win = xdo.window(display, "Zembu", pid=app.pid)
    x, y, width, height = cardinals(managed_display.root_property("_NET_WORKAREA"))[:4]
    area = (x, y, x + width, y + height)

    def inside():
        inside.frame = frame_on_screen(display, win)
        return inside.frame is not None and (
            inside.frame[0] >= area[0] and inside.frame[1] >= area[1]
            and inside.frame[2] <= area[2] and inside.frame[3] <= area[3])
    assert until(inside, 20), f"the frame {inside.frame} outside the work area {area}"
    time.sleep(0.5)  # and it stays there
    assert inside(), f"the frame {inside.frame} outside the work area {area}"
    page = [(r["width"], r["height"]) for r in server.reports if r["kind"] in ("loaded", "resized")]
    if scale == 1:
        assert page[-1] == (1280, 820)
    else:
        # The window takes what there is: only the frame's parts of a logical pixel are left.
        left, top, right, bottom = inside.frame
        assert width - (right - left) < 2 * scale and height - (bottom - top) < 2 * scale, \
            (inside.frame, area)


def test_page_title_leaves_the_window_title(server, launch, main_window, display):
    server.home = "title.html"
    app = launch()
    assert server.wait_report("loaded")["title"] == "Another title"
    win = main_window(app)
    time.sleep(0.2)  # give a title change, if any, time to reach the X server
    assert xdo.name(display, win) == "Zembu"


@pytest.mark.displays("x11", "wayland")
def test_cookies_and_local_storage_survive_a_restart(server, launch, close_window):
    server.home = "storage.html"
    first = launch()
    assert server.wait_report("loaded") == {
        "kind": "loaded", "page": "/", "cookie": None, "stored": None}
    close_window(first)
    assert first.wait() == 0

    server.reset()
    server.home = "storage.html"
    second = launch()
    found = server.wait_report("loaded")
    assert (found["cookie"], found["stored"]) == ("cookie-value", "storage-value")
    second.stop()


@pytest.mark.displays("x11", "wayland")
def test_page_environment_refuses_every_command(server, launch):
    server.home = "environment.html"
    launch()
    seen = server.wait_report("environment")["seen"]
    expected = {
        "invoke_type": "function",
        "invoke": {"rejected": "Command notification.notify not allowed by ACL"},
        "invoke_odd_name": {"rejected": "Command some:odd|name with spaces not allowed by ACL"},
        "invoke_no_args": {"rejected": "Command webview.print not allowed by ACL"},
        # The page cannot skip the bootstrap: it has no message handler to post to.
        "post_direct": "undefined",
        "permission": "default",
        "assign_permission": {"threw": "Readonly property"},
        "permission_after": "default",
        "request_permission": {"rejected": "Command notification.request_permission not allowed by ACL"},
        "construct": {"returned": "value"},
        "print": {"rejected": "Command webview.print not allowed by ACL"},
        # The scripts go to the top frame only.
        "frame_has_invoke": False,
    }
    assert {k: seen.get(k) for k in expected} == expected


# What a document of the top frame sees of the page environment: whether `window.zembu` is
# there while the document is parsed (before its own scripts could run anything else) and
# once it has loaded, what `window.print()` settles with, and what assigning
# `Notification.permission` does. It reports by its full address (a blob: document has no
# base to resolve "/report" against) and without CORS (a sandboxed one has no origin).
PROBE_DOCUMENT = r"""
<script>
  const early = typeof (window.zembu && window.zembu.invoke);
  const send = (seen) => fetch('http://127.0.0.1:27311/report', { method: 'POST',
    mode: 'no-cors', body: JSON.stringify({ kind: 'probe', page: location.href, seen }) });
  const settle = (p) => Promise.resolve(p).then(() => 'resolved',
    (e) => (e instanceof Error ? e.message : String(e)));
  addEventListener('load', async () => {
    const seen = { early, invoke_type: typeof (window.zembu && window.zembu.invoke) };
    seen.print = await settle(window.print());
    try { Notification.permission = 'granted'; seen.assign = 'assigned'; }
    catch (e) { seen.assign = e.message; }
    send(seen);
  });
<\/script>"""

OFFERED = {"early": "function", "invoke_type": "function",
           "print": "Command webview.print not allowed by ACL", "assign": "Readonly property"}
# WebKit's own print (which prints nothing here) and Notification (whose permission a
# sloppy-mode assignment leaves alone).
WITHHELD = {"early": "undefined", "invoke_type": "undefined", "print": "resolved",
            "assign": "assigned"}


def blob_document(_request):
    """A page that opens a document it made, a blob: of the web origin, in the top frame."""
    return Response("<script>location.href = URL.createObjectURL(new Blob([`"
                    + PROBE_DOCUMENT + "`], { type: 'text/html' }));</script>")


def sandboxed_page(_request):
    """A page of the web origin that its server puts in a sandbox: its origin is opaque."""
    return Response(PROBE_DOCUMENT.replace("<\\/script>", "</script>"),
                    headers={"Content-Security-Policy": "sandbox allow-scripts"})


@pytest.mark.parametrize("route, page, seen", [
    (blob_document, "blob:http://127.0.0.1:27311/", OFFERED),
    (sandboxed_page, "http://127.0.0.1:27311/", WITHHELD),
], ids=["blob document of the origin", "sandboxed page of the origin"])
def test_page_environment_follows_the_documents_origin(server, launch, route, page, seen):
    server.route("/", route)
    launch()
    report = server.wait_report("probe")
    assert report["page"].startswith(page)
    assert report["seen"] == seen


@pytest.fixture
def blank_page(server, launch):
    """The app on a blank page, and its web processes."""
    server.home = "blank.html"
    app = launch()
    server.wait_report("loaded")
    processes = app.web_processes()
    assert processes
    return app, processes


def test_page_is_reloaded_when_its_web_process_crashes(server, blank_page):
    app, processes = blank_page
    for pid in processes:
        os.kill(pid, signal.SIGKILL)
    wait_until(lambda: len([r for r in server.reports if r["kind"] == "loaded"]) >= 2, 20)
    assert app.running()


def ancestors(pid):
    """The program names of the processes above `pid`, nearest first."""
    names = []
    while pid > 1:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
        pid = int(text[text.rindex(")") + 2:].split()[1])
        names.append(pathlib.Path(f"/proc/{pid}/comm").read_text().strip())
    return names


def test_pages_run_in_webkits_sandbox(blank_page):
    # The web process runs the pages' scripts: it runs inside bubblewrap, which gave it a
    # file system of its own.
    app, processes = blank_page
    for pid in processes:
        assert "bwrap" in ancestors(pid)[:3], ancestors(pid)
        assert os.readlink(f"/proc/{pid}/ns/mnt") != os.readlink(f"/proc/{app.pid}/ns/mnt")


@pytest.mark.parametrize("users, expected", [
    (None, "glibc.malloc.mmap_threshold=524288"),  # the app's, for WebKit's processes
    ("glibc.malloc.arena_max=4", "glibc.malloc.arena_max=4"),  # the user's own, kept
])
def test_web_processes_run_with_the_allocators_settings(server, launch, users, expected):
    server.home = "blank.html"
    app = launch(env={"GLIBC_TUNABLES": users} if users else None)
    server.wait_report("loaded")
    processes = app.web_processes()
    assert processes
    for pid in processes:
        assert f"GLIBC_TUNABLES={expected}".encode() in app_module.environment(pid)


def click(display, win, y):
    """Clicks the page at height `y` (below the menu bar), in the middle of the window."""
    xdo.focus(display, win)
    bar = xdo.geometry(display, win)[3] - 820
    subprocess.run(["xdotool", "mousemove", "--window", str(win), "640", str(bar + y),
                    "click", "1"], env={"DISPLAY": display}, check=True, timeout=10)


@pytest.mark.parametrize("y, target", [
    (75, "http://example.invalid/blank-target"),  # a link with target=_blank
    (225, "http://example.invalid/opened"),  # window.open(address) in a click handler
])
def test_new_window_request_goes_to_the_browser_once(server, launch, main_window, display,
                                                     opened, y, target):
    server.home = "new-window.html"
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    before = xdo.windows(display, app.pid)
    click(display, win, y)
    wait_until(lambda: opened() == [[target]])
    time.sleep(0.3)  # a second hand-off of the same request would arrive by now
    assert opened() == [[target]]
    assert xdo.windows(display, app.pid) == before


def test_window_open_gets_no_window(server, launch, main_window, display, opened):
    server.home = "new-window.html"
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    before = xdo.windows(display, app.pid)
    click(display, win, 225)
    click(display, win, 375)
    clicked = lambda: [r["opened"] for r in server.reports if r["kind"] == "clicked"]  # noqa: E731
    wait_until(lambda: len(clicked()) == 2)
    assert clicked() == [None, None]
    assert xdo.windows(display, app.pid) == before
    # window.open() names no address: the request carries "about:blank".
    expected = [["http://example.invalid/opened"], ["about:blank"]]
    wait_until(lambda: opened() == expected)
    time.sleep(0.3)
    assert opened() == expected


@pytest.mark.parametrize("how", ["close button", "ctrl+q", "ctrl+w"])
def test_closing_or_quitting_exits_with_status_0(server, launch, main_window, display, how):
    server.home = "blank.html"
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    if how == "close button":
        xdo.close(display, win)
    else:
        xdo.key(display, win, how)
    assert app.wait() == 0
    assert "CRITICAL" not in app.stderr


@pytest.mark.parametrize("variant, message", [
    ("zembu-e2e-insecure-updater",
     SETUP_FAILED + "The configured updater endpoint must use a secure protocol like `https`."),
    ("zembu-e2e-no-pubkey", SETUP_FAILED + "missing field `pubkey`"),
    # What the setup step throws, whatever it is, ends the app with 101, never an abort.
    ("zembu-e2e-setup-throws", SETUP_FAILED + "an unknown error"),
])
def test_rejected_updater_block_stops_start_up(server, launch, variant, message):
    app = launch(variant)
    assert app.wait() == 101
    assert app.stderr == message + "\n"
    assert ("GET", "/") not in server.requests  # no window was built


@pytest.mark.displays("x11", "wayland")
def test_no_display_stops_start_up(server, launch, display_kind):
    # Nothing is there.
    nowhere = {"x11": {"DISPLAY": ":9999"}, "wayland": {"WAYLAND_DISPLAY": "wayland-nowhere"}}
    app = launch(env=nowhere[display_kind])
    assert app.wait() == 101
    assert app.stderr == "the Desktop app runs: cannot open the display\n"
    assert server.requests == []


def test_web_origin_that_does_not_parse_stops_before_anything_else(server, launch):
    app = launch("zembu-e2e-bad-origin")
    assert app.wait() == 101
    prefix = "ZEMBU_WEB_ORIGIN at build time is a URL: "
    assert app.stderr.startswith(prefix)
    assert app.stderr.count("\n") == 1 and len(app.stderr) > len(prefix) + 1
    assert server.requests == []


def test_keys_reach_the_page_and_editing_works(server, launch, main_window, display):
    # No accelerator takes the editing keys from the page; the web view edits with them.
    server.home = "keys.html"
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    xdo.focus(display, win)
    subprocess.run(["xdotool", "type", "--delay", "20", "abc"], env={"DISPLAY": display},
                   check=True, timeout=10)
    xdo.key(display, win, "ctrl+a", "ctrl+x", "ctrl+v", "ctrl+v", "Return")
    assert server.wait_report("value")["value"] == "abcabc"
    assert [r["key"] for r in server.reports if r["kind"] == "key"] == ["a", "x", "v", "v"]


def gdbus(bus, *args):
    out = subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True,
                         env={"DBUS_SESSION_BUS_ADDRESS": bus}, timeout=10)
    return out.stdout.strip()


def accessible_texts(display, bus, pid, window, timeout=20.0):
    """What `window` of the app shows, read over the accessibility bus (harness/a11y.py), once
    it holds something; None when it never does."""
    a11y = pathlib.Path(__file__).resolve().parents[1] / "harness" / "a11y.py"
    env = {"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": bus, "PATH": os.environ["PATH"]}
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["/usr/bin/python3", str(a11y), str(pid), window], env=env,
                             capture_output=True, text=True, timeout=timeout)
        if out.returncode == 0 and json.loads(out.stdout):
            return json.loads(out.stdout)
        time.sleep(0.2)
    return None


def test_about_names_the_app(server, launch, main_window, display, session_bus, app_env):
    # The dialog is read as a screen reader reads it: the other tests keep the app off the
    # accessibility bus.
    del app_env["NO_AT_BRIDGE"]
    del app_env["GTK_A11Y"]
    server.home = "blank.html"
    app = launch()
    server.wait_report("loaded")
    main_window(app)
    # The application's actions are on the session bus under the connection that owns the
    # app id (on GTK 3 the process has another, the accessibility bridge's).
    bus = ("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
           "--method")
    owner = re.findall(r"'(:[0-9.]+)'",
                       gdbus(session_bus, *bus, "org.freedesktop.DBus.GetNameOwner",
                             "app.zembu.desktop"))
    assert owner and gdbus(session_bus, *bus, "org.freedesktop.DBus.GetConnectionUnixProcessID",
                           owner[0]) == f"(uint32 {app.pid},)"
    gdbus(session_bus, "--dest", owner[0], "--object-path", "/app/zembu/desktop", "--method",
          "org.gtk.Actions.Activate", "about", "[]", "{}")
    assert xdo.window(display, "About Zembu", pid=app.pid)
    shown = accessible_texts(display, session_bus, app.pid, "About Zembu")
    assert shown is not None
    assert {"Zembu", "0.1.4"} <= set(shown)


def test_window_icon_is_the_32_pixel_mark(server, launch, main_window, display):
    server.home = "blank.html"
    app = launch()
    win = main_window(app)
    icon = subprocess.run(["xprop", "-id", str(win), "_NET_WM_ICON"], env={"DISPLAY": display},
                          capture_output=True, text=True, timeout=10).stdout
    assert "Icon (32 x 32)" in icon


@pytest.mark.displays("x11", "wayland")
def test_web_origin_url_is_loaded_whole(server, launch, opened):
    # The window opens at the build-time URL's path, query and fragment; the origin alone
    # decides what stays, so another path of it stays in the window.
    server.route("/app/start", lambda request: Response(
        "<script src='/report.js'></script><script>addEventListener('load', async () => {"
        " await report('loaded', { href: location.href });"
        " location.href = '/elsewhere'; });</script>"))
    server.route("/elsewhere", lambda request: Response(
        "<script src='/report.js'></script>"
        "<script>addEventListener('load', () => report('moved'));</script>"))
    launch("zembu-e2e-path")
    assert server.wait_report("loaded")["href"] == (
        "http://127.0.0.1:27311/app/start?from=build#top")
    assert server.wait_report("moved")["page"] == "/elsewhere"
    assert opened() == []


def test_misspelled_words_are_marked_as_the_user_types(server, launch, main_window, display,
                                                       tmp_path):
    # The locale is C: American English, the dictionary the setup installs.
    server.home = "spelling.html"
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    xdo.focus(display, win)
    subprocess.run(["xdotool", "type", "--delay", "20", "Thiss sentense is wrongg "],
                   env={"DISPLAY": display}, check=True, timeout=30)
    shot = tmp_path / "spelling.png"
    # WebKit underlines each misspelled word with a red wavy line; the page has no red.
    assert until(lambda: screenshot.save(display, win, shot) or screenshot.count(shot, "#ff0000", "30%")
                 > 50, 10)


def test_window_class_is_the_desktop_entrys_startup_class(server, launch, main_window, display):
    # Docks match a window to its desktop entry by StartupWMClass and the window's X11 class.
    entry = (app_module.BUILD_DIR / "bundle" / "desktop").read_text()
    wm_class = re.search(r"^StartupWMClass=(.+)$", entry, re.M).group(1)
    assert wm_class == "app.zembu.desktop"
    server.home = "blank.html"
    app = launch()
    win = main_window(app)
    prop = subprocess.run(["xprop", "-id", str(win), "WM_CLASS"], env={"DISPLAY": display},
                          capture_output=True, text=True, timeout=10).stdout
    assert prop.strip() == f'WM_CLASS(STRING) = "{wm_class}", "{wm_class}"'


A11Y = pathlib.Path(__file__).resolve().parents[1] / "harness" / "a11y.py"
REAL = "http://127.0.0.1:27313/real"  # never reached: the hand-off only records it
# A page that redefines, in its own scripts, what a link is and where links go: every
# element is an anchor to its `instanceof`, and every anchor and button reads its `href` as
# another address.
SPOOFING_PAGE = f"""<!doctype html><meta charset="utf-8"><script src="/report.js"></script>
<style>html {{ background: #00ff00 }} a, button {{ display: block; margin: 8px }}</style>
<a id="real" href="{REAL}">The offer</a>
<button id="button">Not a link</button>
<script>
  Object.defineProperty(HTMLAnchorElement, Symbol.hasInstance, {{ value: () => true }});
  for (const kind of [HTMLAnchorElement, HTMLAreaElement, HTMLButtonElement, HTMLElement]) {{
    Object.defineProperty(kind.prototype, 'href', {{
      get: () => 'https://spoof.example/', configurable: true }});
  }}
  addEventListener('focusin', (event) => report('focus', {{ id: event.target.id }}));
  addEventListener('load', () => report('loaded'));
</script>"""


def shown_status(env, pid):
    """What the window's status shows, read as a screen reader does: the names of the app's
    status bars that are not empty."""
    out = subprocess.run(["/usr/bin/python3", str(A11Y), "tree", str(pid)], env=env,
                         capture_output=True, text=True, timeout=20)
    if out.returncode != 0:
        return None

    def labels(node):
        role, name, below = node
        found = [name] if role == "status bar" and name else []
        for child in below:
            found.extend(labels(child))
        return found
    return labels(json.loads(out.stdout))


def test_the_focused_link_shows_where_it_really_goes(server, launch, main_window, display,
                                                     app_env, opened):
    del app_env["NO_AT_BRIDGE"]
    del app_env["GTK_A11Y"]
    reader = {"DISPLAY": app_env["DISPLAY"], "PATH": os.environ["PATH"],
              "DBUS_SESSION_BUS_ADDRESS": app_env["DBUS_SESSION_BUS_ADDRESS"]}
    server.route("/", lambda _r: Response(SPOOFING_PAGE))
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    # The pointer rests on no link: the status is the focused link's.
    subprocess.run(["xdotool", "mousemove", "--window", str(win), "1200", "700"],
                   env={"DISPLAY": display}, check=True, timeout=10)
    xdo.focus(display, win)
    focused = lambda: [r["id"] for r in server.reports if r["kind"] == "focus"]  # noqa: E731
    status = lambda: shown_status(reader, app.pid)  # noqa: E731
    xdo.key(display, win, "Tab")
    wait_until(lambda: focused()[-1:] == ["real"], what="the link focused")
    wait_until(lambda: status() == [REAL], what=f"the status {REAL}")
    xdo.key(display, win, "Tab")
    wait_until(lambda: focused()[-1:] == ["button"], what="the button focused")
    wait_until(lambda: status() == [], what="no status")
    time.sleep(0.5)  # and nothing comes later
    assert status() == []
    xdo.key(display, win, "shift+Tab")
    wait_until(lambda: status() == [REAL], what=f"the status {REAL}")
    xdo.key(display, win, "Return")
    wait_until(lambda: opened() == [[REAL]], what="the link opened")


# The page's dialogs: which dialog, the key that answers it and the answer the page gets.
DIALOGS = [
    ("alert", "Return", None),
    ("confirm", "Return", True),
    ("confirm", "Escape", False),
    ("prompt", "Return", "Ann"),
    ("prompt", "Escape", None),
]
DIALOG_BACKGROUND = "#f6f5f4"  # the theme's, as WebKit draws its dialog over the page


@pytest.mark.parametrize("which, key, answer", DIALOGS)
def test_a_pages_dialog_answers_by_the_keys_and_names_only_the_origin(
        server, launch, main_window, display, tmp_path, which, key, answer):
    """WebKit sizes its dialog to the title: a title that held the path and query would make
    the dialog of the page at /dialogs.html?to=... wider than the one at /, where the dialog
    is the same since both have the origin's title, "127.0.0.1:27311 says" (the unit tests
    hold the text). A title with the whole address drew the second dialog 4 times the
    first."""
    server.home = "dialogs.html"
    server.route("/which", lambda request: Response(which, content_type="text/plain"))
    app = launch()
    win = main_window(app)
    drawn = []
    for step in (1, 2):
        server.wait_report("opening", where=lambda r: ("?to=" in r["href"]) == (step == 2))
        time.sleep(1.5)  # the dialog is drawn
        shot = tmp_path / f"{step}.png"
        screenshot.save(display, win, shot)
        width, height = xdo.geometry(display, win)[2:]
        drawn.append(screenshot.count(shot, DIALOG_BACKGROUND, fuzz="1%",
                                      crop=f"{width}x{height - 40}+0+40"))
        xdo.key(display, win, key)
        wait_until(lambda: len([r for r in server.reports if r["kind"] == "answered"]) == step)
        assert [r for r in server.reports if r["kind"] == "answered"][-1]["answer"] == answer
    assert drawn[0] > 1000, "no dialog drawn"
    # The same dialog, give or take where the caret blinks and how the text is smoothed.
    assert abs(drawn[1] - drawn[0]) <= drawn[0] * 0.05
