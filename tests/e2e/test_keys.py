"""The window's keys and habits, pressed as a user presses them (xdotool on the test display)
and chosen from the menus (the window's actions, which the menu items name): undo and redo,
a close that keeps a draft, find, zoom, reload, back and forward, full screen, the menus'
shortcuts and a window that fits a small screen."""

import json
import os
import pathlib
import subprocess
import time

import pytest

from harness import copying, screenshot, xdo
from harness.app import APP_PATH, activate
from harness.server import ORIGIN, Response
from harness.wait import until, wait_for

HOME = ORIGIN + "/"
SCREEN = (1920, 1200)  # the test display's size (harness/session.py)


@pytest.fixture
def press(display, main_window):
    """press(app, *keys): the keys, on the app's focused main window."""
    def run(app, *keys):
        xdo.key(display, main_window(app), *keys)
    return run


@pytest.fixture
def menu(session_bus, main_window):
    """menu(app, action): chooses the menu item of a window action ("undo", "reload", ...)."""
    def run(app, action):
        main_window(app)
        activate(session_bus, f"{APP_PATH}/window/1", action)
    return run


def type_text(display, text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], env={"DISPLAY": display},
                   check=True, timeout=10)


def open_find(server, app, press):
    """Ctrl+F, once the page has let it go: the find bar has the focus (find.html reports its
    blur), and what is typed next goes there."""
    blurs = len(texts(server, "blur", "page"))
    press(app, "ctrl+f")
    wait_for(lambda: len(texts(server, "blur", "page")) > blurs, what="the find bar's focus")


def texts(server, kind, key):
    return [r[key] for r in server.reports if r["kind"] == kind]


def last(server, kind, key):
    values = texts(server, kind, key)
    return values[-1] if values else None


# Which element has the focus, and how undo and redo are asked for.
EDITING = [
    ("input", "keys", ("ctrl+z",), ("ctrl+shift+z",)),
    ("input", "keys", ("ctrl+z",), ("ctrl+y",)),
    ("input", "menu", "undo", "redo"),
    ("textarea", "keys", ("ctrl+z",), ("ctrl+shift+z",)),
    ("editable", "keys", ("ctrl+z",), ("ctrl+shift+z",)),
    ("editable", "menu", "undo", "redo"),
]


@pytest.mark.parametrize("element, how, undo, redo", EDITING)
def test_undo_and_redo_reach_the_focused_editable_content(server, launch, display, press, menu,
                                                          main_window, element, how, undo, redo):
    server.home = "edit.html"
    server.route("/which", lambda request: Response(element, content_type="text/plain"))
    app = launch()
    assert server.wait_report("loaded")["focused"] == element
    xdo.focus(display, main_window(app))
    type_text(display, "abc")
    wait_for(lambda: last(server, "text", "text") == "abc", what="the typed text")
    act = (lambda step: press(app, *step)) if how == "keys" else (lambda step: menu(app, step))
    act(undo)
    wait_for(lambda: last(server, "text", "text") == "", what="the text undone")
    act(redo)
    wait_for(lambda: last(server, "text", "text") == "abc", what="the text redone")
    assert set(texts(server, "text", "id")) == {element}


# What is selected, how the copy is asked for, and what the clipboard then holds: a copy
# with nothing selected keeps what the user copied elsewhere ("kept").
COPIES = [
    ("none", ("ctrl+c",), "kept"),
    ("none", "copy", "kept"),
    ("none", ("ctrl+x",), "kept"),
    ("paragraph", ("ctrl+c",), "Some words"),
    ("field", ("ctrl+c",), "field words"),
    ("handler", ("ctrl+c",), "the page's words"),
]


@pytest.mark.parametrize("selection, how, holds", COPIES)
def test_a_copy_with_nothing_selected_keeps_the_clipboard(server, launch, display, press, menu,
                                                          app_env, tmp_path, selection, how,
                                                          holds):
    server.home = "copy.html"
    server.route("/how", lambda request: Response(selection, content_type="text/plain"))
    app = launch()
    server.wait_report("loaded")
    kept = tmp_path / "kept.txt"
    kept.write_text("kept")
    owner = copying.copy(display, app_env, {"text/plain;charset=utf-8": kept})
    try:
        press(app, *how) if isinstance(how, tuple) else menu(app, how)
        server.wait_report("cut" if how == ("ctrl+x",) else "copy")
        wait_for(lambda: copying.text(display) == holds, what=f"the clipboard holding {holds}")
        time.sleep(0.5)  # and still holding it
        assert copying.text(display) == holds
    finally:
        owner.kill()
        owner.wait()


def close_by(how, app, display, main_window, press, session_bus):
    if how == "close button":
        xdo.close(display, main_window(app))
    elif how == "menu quit":
        main_window(app)
        activate(session_bus, APP_PATH, "quit")
    else:
        press(app, how)


# draft.html asks before it goes once it holds a draft; routed.html asks too, and its router
# rewrites its history entry as the page goes (a chat client's does).
CLOSING_PAGES = ["draft.html", "routed.html"]


@pytest.mark.parametrize("page", CLOSING_PAGES)
@pytest.mark.parametrize("how", ["close button", "ctrl+w", "ctrl+q", "menu quit"])
def test_closing_lets_the_page_keep_a_draft(server, launch, display, main_window, press,
                                            session_bus, how, page):
    server.home = page
    app = launch()
    server.wait_report("loaded")
    xdo.focus(display, main_window(app))
    type_text(display, "draft")
    # Each keystroke's report is a request of its own, and they may arrive out of order.
    wait_for(lambda: "draft" in texts(server, "typed", "text"), what="the draft")
    close_by(how, app, display, main_window, press, session_bus)
    # The page is asked, WebKit shows its "leave page?" dialog, and the app stays.
    assert server.wait_report("asked")["dirty"] is True
    time.sleep(1.0)
    assert app.running()
    assert xdo.windows(display, app.pid)
    # Leaving the page (the dialog's default answer) ends the app as a quit does.
    press(app, "Return")
    assert app.wait() == 0


@pytest.mark.parametrize("page", CLOSING_PAGES)
@pytest.mark.parametrize("how", ["close button", "ctrl+w", "ctrl+q"])
def test_a_page_without_a_draft_closes_at_once(server, launch, display, main_window, press,
                                               session_bus, how, page):
    server.home = page
    app = launch()
    server.wait_report("loaded")
    close_by(how, app, display, main_window, press, session_bus)
    assert app.wait(10) == 0
    assert texts(server, "asked", "dirty") in ([], [False])


def click(display, win, x=640, y=400):
    subprocess.run(["xdotool", "mousemove", "--window", str(win), str(x), str(y), "click", "1"],
                   env={"DISPLAY": display}, check=True, timeout=10)


# After the user has stayed on the page once, how they then leave it, whether the page asks
# again (and they choose to leave), and where they land with how long a history: the window
# goes there and stays open.
LEAVING_AFTER_STAYING = [
    ("link", True, HOME + "leave.html?n=2", 3),
    ("alt+Left", True, HOME, 2),
    ("send", False, HOME + "leave.html?sent", 3),
]


@pytest.mark.parametrize("how, asks, lands, length", LEAVING_AFTER_STAYING)
def test_staying_on_the_page_once_leaves_the_next_navigation_alone(
        server, launch, display, main_window, press, how, asks, lands, length):
    server.home = "leave.html"
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    xdo.focus(display, win)
    click(display, win)
    server.wait_report("loaded", where=lambda r: r["href"].endswith("?n=1"))
    time.sleep(1)  # the window has taken in the page (see the back and forward test)
    type_text(display, "draft")
    wait_for(lambda: "draft" in texts(server, "typed", "text"), what="the draft")
    press(app, "ctrl+w")
    server.wait_report("asked", where=lambda r: r["dirty"])
    press(app, "Escape")  # Stay on Page
    time.sleep(1.0)
    assert app.running()
    asked = len(texts(server, "asked", "dirty"))
    before = len(texts(server, "loaded", "href"))
    if how == "link":
        click(display, win)
    elif how == "send":
        press(app, "Tab", "Return")
    else:
        press(app, how)
    if asks:
        wait_for(lambda: len(texts(server, "asked", "dirty")) > asked, what="the page asking")
        press(app, "Return")  # Leave Page
    wait_for(lambda: len(texts(server, "loaded", "href")) > before, what="the next page")
    assert last(server, "loaded", "href") == lands
    assert last(server, "loaded", "length") == length
    time.sleep(1.0)
    assert app.running()
    assert xdo.windows(display, app.pid)
    assert "about:blank" not in json.dumps(server.reports)


def test_find_goes_through_the_matches_both_ways_and_counts_them(server, launch, display,
                                                                  press, main_window):
    server.home = "find.html"
    app = launch()
    server.wait_report("loaded")
    open_find(server, app, press)
    type_text(display, "apple")
    selected = lambda: last(server, "selected", "id")  # noqa: E731
    wait_for(lambda: selected() == "m1", what="the first match")
    for keys, match in [(("Return",), "m2"), (("F3",), "m3"), (("ctrl+g",), "m1"),
                        (("shift+Return",), "m3"), (("shift+F3",), "m2"),
                        (("ctrl+shift+g",), "m1")]:
        press(app, *keys)
        wait_for(lambda: selected() == match, what=f"{keys} to {match}")
    # Escape closes the bar: the keys go to the page again, and Enter finds nothing more.
    press(app, "Escape")
    press(app, "Return")
    time.sleep(0.5)
    assert selected() == "m1"


def test_the_find_bar_floats_over_the_page(server, launch, display, press):
    """The bar opens over the page, as in browsers: the page keeps its size, so a page laid
    out to the window does not jump."""
    server.home = "find.html"
    app = launch()
    server.wait_report("loaded")
    time.sleep(1)  # the window has its first size
    heights = texts(server, "resized", "height")
    open_find(server, app, press)
    type_text(display, "apple")
    wait_for(lambda: last(server, "selected", "id") == "m1", what="the first match")
    press(app, "Escape")
    press(app, "Return")  # the page has the keys again
    time.sleep(0.5)
    assert texts(server, "resized", "height") == heights


@pytest.mark.parametrize("how", ["pointer", "keyboard"])
def test_a_link_under_the_pointer_or_with_the_focus_shows_where_it_goes(
        server, launch, display, main_window, session_bus, app_env, how):
    # Read as a screen reader reads the window (the other tests keep the app off that bus).
    del app_env["NO_AT_BRIDGE"]
    del app_env["GTK_A11Y"]
    server.home = "links.html"
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    a11y = pathlib.Path(__file__).resolve().parents[1] / "harness" / "a11y.py"
    env = {"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": session_bus,
           "PATH": os.environ["PATH"]}
    address = "https://elsewhere.zembu.example/offer?id=7"

    def shown():
        out = subprocess.run(["/usr/bin/python3", str(a11y), str(app.pid), "Zembu"], env=env,
                             capture_output=True, text=True, timeout=20)
        shown.last = (out.returncode, out.stdout[-1000:], out.stderr[-500:])
        return out.returncode == 0 and address in json.loads(out.stdout)

    def point(x, y):
        subprocess.run(["xdotool", "mousemove", "--window", str(win), str(x), str(y)],
                       env={"DISPLAY": display}, check=True, timeout=10)

    point(200, 600)  # off the link
    if how == "pointer":
        point(200, 150)  # on the link
    else:
        xdo.key(display, win, "Tab")  # the link takes the focus
    assert until(shown, timeout=30), shown.last
    if how == "pointer":
        point(200, 600)  # off it: the address goes
    else:
        xdo.key(display, win, "Tab")  # the button takes the focus: the address goes
    assert until(lambda: not shown(), timeout=30), shown.last


def test_the_link_status_keeps_out_of_the_pointers_way(server, launch, display, main_window,
                                                      tmp_path):
    server.home = "links.html"
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    bar = xdo.geometry(display, win)[3] - 820
    shot = tmp_path / "status.png"
    # The status is one line at the bottom of the page; the page is green where it is not.
    boxes = {"left": f"360x40+0+{bar + 780}", "right": f"360x40+920+{bar + 780}"}

    def covered():
        screenshot.save(display, win, shot)
        covered.last = {side: 360 * 40 - screenshot.count(shot, "#00ff00", crop=box)
                        for side, box in boxes.items()}
        return {side for side, pixels in covered.last.items() if pixels > 200}

    def point(x, y):
        subprocess.run(["xdotool", "mousemove", "--window", str(win), str(x), str(bar + y)],
                       env={"DISPLAY": display}, check=True, timeout=10)

    point(1200, 500)  # away from both corners
    xdo.key(display, win, "Tab")  # the focused link's address shows, bottom left
    assert until(lambda: covered() == {"left"}, 20), covered.last
    point(60, 800)  # the pointer comes to that corner: the status goes to the other
    assert until(lambda: covered() == {"right"}, 20), covered.last
    point(1200, 800)  # and back
    assert until(lambda: covered() == {"left"}, 20), covered.last


def test_find_bar_shows_which_match_of_how_many(server, launch, display, press, main_window,
                                                session_bus, app_env):
    # Read as a screen reader reads the window (the other tests keep the app off that bus).
    del app_env["NO_AT_BRIDGE"]
    del app_env["GTK_A11Y"]
    server.home = "find.html"
    app = launch()
    server.wait_report("loaded")
    open_find(server, app, press)
    type_text(display, "apple")
    wait_for(lambda: last(server, "selected", "id") == "m1", what="the first match")
    press(app, "Return")
    wait_for(lambda: last(server, "selected", "id") == "m2", what="the second match")
    a11y = pathlib.Path(__file__).resolve().parents[1] / "harness" / "a11y.py"
    env = {"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": session_bus,
           "PATH": os.environ["PATH"]}

    def shown():
        out = subprocess.run(["/usr/bin/python3", str(a11y), str(app.pid), "Zembu"], env=env,
                             capture_output=True, text=True, timeout=20)
        shown.last = (out.returncode, out.stdout, out.stderr[-500:])
        return out.returncode == 0 and "2 of 3" in json.loads(out.stdout)

    assert until(shown, timeout=60), shown.last


def zoomed_width(server):
    return last(server, "resized", "width") or last(server, "loaded", "width")


@pytest.mark.parametrize("how", ["keys", "menu"])
def test_zoom_steps_and_holds_for_the_session(server, launch, press, menu, display,
                                              main_window, how):
    server.home = "history.html"
    app = launch()
    assert server.wait_report("loaded")["width"] == 1280
    steps = {"in": ("ctrl+plus", "zoom-in"), "out": ("ctrl+minus", "zoom-out"),
             "reset": ("ctrl+0", "zoom-reset")}
    act = (lambda step: press(app, steps[step][0])) if how == "keys" else (
        lambda step: menu(app, steps[step][1]))
    # 1280 CSS pixels at 110 %, 100 % and 90 %.
    for step, width in [("in", 1164), ("out", 1280), ("out", 1422), ("reset", 1280),
                        ("in", 1164)]:
        act(step)
        wait_for(lambda: abs(zoomed_width(server) - width) <= 1, what=f"zoom {step} to {width}")
    # The zoom stays on the next page of the session.
    xdo.focus(display, main_window(app))
    subprocess.run(["xdotool", "mousemove", "--window", str(main_window(app)), "640", "400",
                    "click", "1"], env={"DISPLAY": display}, check=True, timeout=10)
    loaded = server.wait_report("loaded", where=lambda r: r["href"].endswith("?next"))
    assert abs(loaded["width"] - 1164) <= 1


@pytest.mark.parametrize("how", [("ctrl+r",), ("F5",), "reload"])
def test_reload_loads_the_page_again(server, launch, press, menu, how):
    server.home = "history.html"
    app = launch()
    server.wait_report("loaded")
    press(app, *how) if isinstance(how, tuple) else menu(app, how)
    wait_for(lambda: len(texts(server, "loaded", "href")) == 2, what="a second load")
    assert server.requests.count(("GET", "/")) == 2


# The window's keys that go to the page first, in the order pressed, with what the window (or
# the editor, for undo and redo in a field) does when the page leaves the key: the report it
# makes, and the value that report must carry. The field holds "abc", typed; the page is at
# ?next, reached by a link, and 1280 CSS pixels wide.
PAGE_FIRST = [
    ("ctrl+z", "text", ""),
    ("ctrl+y", "text", "abc"),
    ("ctrl+z", "text", ""),
    ("ctrl+shift+z", "text", "abc"),
    ("ctrl+plus", "resized", 1164),
    ("ctrl+minus", "resized", 1280),
    ("ctrl+minus", "resized", 1422),
    ("ctrl+0", "resized", 1280),
    ("ctrl+f", "blur", None),  # the find bar takes the focus; Escape gives it back
    ("F3", "blur", None),
    ("ctrl+g", "blur", None),
    ("alt+Left", "loaded", HOME),
    ("alt+Right", "loaded", HOME + "page-keys.html?next"),
    ("F5", "loaded", HOME + "page-keys.html?next"),
    ("ctrl+r", "loaded", HOME + "page-keys.html?next"),
]


def start_page_keys(server, launch, display, main_window, cancel):
    server.home = "page-keys.html"
    server.route("/cancel", lambda request: Response("yes" if cancel else "no",
                                                     content_type="text/plain"))
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    xdo.focus(display, win)
    subprocess.run(["xdotool", "mousemove", "--window", str(win), "640", "50", "click", "1"],
                   env={"DISPLAY": display}, check=True, timeout=10)
    wait_for(lambda: last(server, "loaded", "href") == HOME + "page-keys.html?next",
             what="the next page")
    type_text(display, "abc")
    wait_for(lambda: last(server, "text", "text") == "abc", what="the typed text")
    return app


def reports(server, kind):
    return [r for r in server.reports if r["kind"] == kind]


def test_the_page_sees_the_windows_keys_first_and_the_window_acts_on_what_it_leaves(
        server, launch, display, main_window, press):
    app = start_page_keys(server, launch, display, main_window, cancel=False)
    for n, (keys, kind, value) in enumerate(PAGE_FIRST):
        seen = len(reports(server, kind))
        press(app, keys)
        wait_for(lambda: len(reports(server, "key")) == 3 + n + 1, what=f"{keys} in the page")
        if kind == "blur":
            wait_for(lambda: len(reports(server, "blur")) > seen, what=f"{keys} opens find")
            press(app, "Escape")  # the bar closes, and the page has the keys again
            wait_for(lambda: len(reports(server, "focus")) > seen, what="the page's focus")
        elif kind == "text":
            wait_for(lambda: last(server, "text", "text") == value, what=f"{keys} to {value!r}")
        elif kind == "resized":
            wait_for(lambda: last(server, "resized", "width") is not None
                     and abs(last(server, "resized", "width") - value) <= 1,
                     what=f"{keys} to {value} pixels")
        else:
            wait_for(lambda: len(reports(server, kind)) > seen
                     and last(server, kind, "href") == value, what=f"{keys} to {value}")
    # Each key reached the page once: none twice, after the window was given it back.
    time.sleep(0.5)
    assert len(reports(server, "key")) == 3 + len(PAGE_FIRST)


@pytest.mark.parametrize("close", [("ctrl+w",), ("ctrl+q",), ("F10",)])
def test_a_page_that_cancels_the_keys_keeps_them_but_not_the_windows_own(
        server, launch, display, main_window, press, backend, close):
    """An editor with its own undo, or a mail app with its own search, cancels the keys: the
    window then does nothing with them. Ctrl+W, Ctrl+Q and F10 (the menu bar, here File ›
    Close Window) stay the window's, as browsers keep them from pages."""
    app = start_page_keys(server, launch, display, main_window, cancel=True)
    # What the window did so far (the first page's blur as the link left it, say).
    effects = lambda: {kind: len(reports(server, kind))  # noqa: E731
                       for kind in ("resized", "blur", "loaded")}
    before = effects()
    for n, (keys, _, _) in enumerate(PAGE_FIRST):
        press(app, keys)
        wait_for(lambda: len(reports(server, "key")) == 3 + n + 1, what=f"{keys} in the page")
    time.sleep(1)
    assert len(reports(server, "key")) == 3 + len(PAGE_FIRST)
    assert last(server, "text", "text") == "abc"
    assert effects() == before
    if close == ("F10",):
        # The first menu opens; Right goes on to File, where GTK 4 has chosen its item.
        close += ("Right", "Down", "Return") if backend.toolkit == "gtk3" else ("Right", "Return")
    for key in close:
        press(app, key)
        time.sleep(0.5)  # a menu opens
    assert app.wait(10) == 0
    assert len(reports(server, "key")) == 3 + len(PAGE_FIRST)


def test_the_menus_open_by_their_underlined_letters(server, launch, display, press):
    """Alt and a menu's letter open it, as in every GTK app; the item's letter chooses it."""
    def choose(app, menu_key, item_key):
        press(app, menu_key)
        time.sleep(0.5)  # the menu opens
        press(app, item_key)

    server.home = "find.html"
    app = launch()
    server.wait_report("loaded")
    choose(app, "alt+e", "f")  # Edit › Find…: the find bar takes what is typed
    type_text(display, "apple")
    wait_for(lambda: last(server, "selected", "id") == "m1", what="the first match")
    press(app, "Escape")
    choose(app, "alt+v", "r")  # View › Reload
    wait_for(lambda: len(texts(server, "loaded", "page")) == 2, what="a second load")
    choose(app, "alt+f", "c")  # File › Close Window: the page has no draft, so the app ends
    assert app.wait(10) == 0


@pytest.mark.parametrize("back, forward", [
    (("alt+Left",), ("alt+Right",)),
    ("mouse 8", "mouse 9"),
    ("back", "forward"),
])
def test_back_and_forward_go_through_the_history(server, launch, press, menu, display,
                                                 main_window, back, forward):
    server.home = "history.html"
    app = launch()
    server.wait_report("loaded")
    win = main_window(app)
    xdo.focus(display, win)
    subprocess.run(["xdotool", "mousemove", "--window", str(win), "640", "400", "click", "1"],
                   env={"DISPLAY": display}, check=True, timeout=10)
    wait_for(lambda: last(server, "loaded", "href") == HOME + "history.html?next")
    # The page reports its load before the window has taken in the new page (a loaded app
    # process may not have yet), and back would find nothing behind it: a user presses back
    # once the window shows the page.
    time.sleep(1)

    def go(how):
        if isinstance(how, tuple):
            press(app, *how)
        elif how.startswith("mouse"):
            subprocess.run(["xdotool", "mousemove", "--window", str(win), "640", "400", "click",
                            how.split()[1]], env={"DISPLAY": display}, check=True, timeout=10)
        else:
            menu(app, how)

    go(back)
    wait_for(lambda: last(server, "loaded", "href") == HOME, what="back")
    go(forward)
    wait_for(lambda: last(server, "loaded", "href") == HOME + "history.html?next",
             what="forward")


# How many pages the user goes on and then back, one Alt+Left at a time.
@pytest.mark.parametrize("steps", [1, 2, 3, 4])
def test_going_back_keeps_what_the_user_typed_and_shows_a_fresh_page(
        server, launch, display, main_window, press, steps):
    server.home = "compose.html"
    app = launch()
    server.wait_report("shown")
    win = main_window(app)
    xdo.focus(display, win)
    type_text(display, "draft")
    wait_for(lambda: "draft" in texts(server, "typed", "text"), what="the draft")
    for n in range(1, steps + 1):
        click(display, win)
        server.wait_report("shown", where=lambda r, n=n: r["href"].endswith(f"?n={n}"))
        time.sleep(1)  # the window has taken in the page (see the back and forward test)
    for n in range(steps - 1, -1, -1):
        shown = len(texts(server, "shown", "href"))
        press(app, "alt+Left")
        wait_for(lambda: len(texts(server, "shown", "href")) > shown, what="the page before")
        time.sleep(1)
    page = [r for r in server.reports if r["kind"] == "shown"][-1]
    assert page["href"] == HOME
    assert page["text"] == "draft"
    # Not the page as it was left, with the notice of the load it started.
    assert page["loading"] is False


def weston_window(display):
    """Weston's window on the test display: its keyboard and pointer are weston's seat."""
    found = subprocess.run(["xdotool", "search", "--class", "^Weston Compositor$"],
                           env={"DISPLAY": display}, capture_output=True, text=True,
                           timeout=10).stdout.split()
    assert found, "no weston window"
    # Its seat's keyboard follows the X focus and the pointer: both go to it. Weston's X11
    # backend places its pointer where the X pointer enters its window, then moves it by the
    # X pointer's motions; its window covers the screen under the pointer, so it may never
    # see an entry and keep its pointer in its top-left corner, where a click starts its
    # panel's terminal. A move to the corner puts both pointers there (weston keeps its own
    # on the screen), and a move from there takes both to the middle.
    seat = int(found[-1])
    xdo.focus(display, seat)
    for x, y in ((0, 0), (SCREEN[0] // 2, SCREEN[1] // 2)):
        subprocess.run(["xdotool", "mousemove", "--window", str(seat), str(x), str(y)],
                       env={"DISPLAY": display}, check=True, timeout=10)
    return seat


# Full screen needs a window manager: on X the test display has none, weston is one.
@pytest.mark.displays("wayland")
@pytest.mark.parametrize("how", ["F11", "menu", "page"])
def test_full_screen_hides_the_menu_bar(server, launch, menu, display, main_window,
                                        display_kind, how):
    server.home = "fullscreen.html"
    server.route("/asks", lambda request: Response("yes" if how == "page" else "no",
                                                   content_type="text/plain"))
    app = launch()
    loaded = server.wait_report("loaded")
    assert (loaded["width"], loaded["height"]) == (1280, 820)
    main_window(app)
    size = lambda: (last(server, "resized", "width"), last(server, "resized", "height"))  # noqa
    seat = weston_window(display)
    # Weston gives the window it has just mapped the keyboard: wait until the page has it.
    wait_for(lambda: any(r["kind"] == "focused" for r in server.reports), what="the focus")
    # A click in the middle of the screen, where the pointer is and where the window lies
    # wherever weston placed it: the page asks for full screen, or only gets the keyboard.
    if how != "menu":
        subprocess.run(["xdotool", "click", "1"], env={"DISPLAY": display}, check=True,
                       timeout=10)
    if how == "F11":
        xdo.key(display, seat, "F11")
    elif how == "menu":
        menu(app, "fullscreen")
    # The page has the whole screen: no menu bar above it.
    wait_for(lambda: size() == SCREEN, what=f"the page filling the screen: {server.reports}")
    if how == "F11":
        xdo.key(display, seat, "F11")
        wait_for(lambda: size() == (1280, 820), what="the window back")


CLIP_COLOUR = "#2b63d9"


@pytest.fixture(scope="session")
def clip(tmp_path_factory):
    """Two seconds of WebM video, one colour throughout, made with GStreamer's encoder."""
    path = tmp_path_factory.mktemp("clip") / "clip.webm"
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "pattern=solid-color",
                    f"foreground-color=0xff{CLIP_COLOUR[1:]}", "num-buffers=60", "!",
                    "video/x-raw,width=320,height=240,framerate=30/1", "!", "vp8enc", "!",
                    "webmmux", "!", "filesink", f"location={path}"], check=True, timeout=60)
    return path.read_bytes()


def ranged(request, body, kind):
    """The answer of a server that serves ranges, as media players ask for them (a looping
    clip starts again with a request for its first bytes)."""
    wanted = request.headers.get("Range", "")
    if not wanted.startswith("bytes="):
        return Response(body, content_type=kind, headers={"Accept-Ranges": "bytes"})
    first, _, end = wanted[len("bytes="):].partition("-")
    first, last = int(first or 0), min(int(end) if end else len(body) - 1, len(body) - 1)
    return Response(body[first:last + 1], 206, content_type=kind, headers={
        "Accept-Ranges": "bytes", "Content-Range": f"bytes {first}-{last}/{len(body)}"})


# WebKit draws a full-screen element only through its compositor, which the app turns on for
# as long as the page is full screen on a machine without a GPU, as here.
@pytest.mark.displays("wayland")
def test_full_screen_video_shows_its_picture(server, launch, display, main_window, clip,
                                             tmp_path, display_kind):
    server.home = "video.html"
    server.route("/clip.webm", lambda request: ranged(request, clip, "video/webm"))
    app = launch()
    server.wait_report("playing")
    main_window(app)
    seat = weston_window(display)
    wait_for(lambda: any(r["kind"] == "focused" for r in server.reports), what="the focus")
    web = app.web_processes()
    shot = tmp_path / "screen.png"
    counts = []

    def coloured(low, high):
        screenshot.save(display, seat, shot)
        counts.append(screenshot.count(shot, CLIP_COLOUR, fuzz="8%"))
        return low <= counts[-1] <= high

    # Escape ends it, and the page is drawn as before. (Once, in the sanitizer build, an
    # Escape pressed right away did not end it: it is pressed again each second until the
    # page is back.)
    def back():
        if last(server, "fullscreen", "fullscreen") is False:
            return True
        xdo.key(display, seat, "Escape")
        return False

    # In and out three times: the way out once crashed the web process about every other
    # time (the page then loaded again, out of full screen, and never said it had left).
    for turn in range(3):
        # A click where the pointer is, in the page: the video asks for full screen.
        subprocess.run(["xdotool", "click", "1"], env={"DISPLAY": display}, check=True,
                       timeout=10)
        wait_for(lambda: last(server, "fullscreen", "fullscreen") is True,
                 what=f"the video in full screen ({turn}): {server.reports}")
        # The 4:3 clip scaled to the 1920 x 1200 screen is 1600 x 1200 pixels of its colour:
        # most of the screen, not a black picture.
        assert until(lambda: coloured(1600 * 1200 * 0.9, 1600 * 1200), 20, 0.5), \
            f"pixels of the clip's colour in full screen ({turn}): {counts[-5:]}"
        assert until(back, 20, 1.0), f"the video back in the page ({turn}): {server.reports}"
        # The clip in its 320 x 240 box.
        assert until(lambda: coloured(320 * 240 * 0.9, 320 * 240), 20, 0.5), \
            f"pixels of the clip's colour in the page ({turn}): {counts[-5:]}"
    assert app.web_processes() == web, "the page's web process ended"


def test_window_fits_a_screen_at_twice_the_scale(server, launch, main_window, display):
    # 1920 x 1200 at 2x is 960 x 600 logical pixels: less than the window's 1280 x 820.
    server.home = "size.html"
    app = launch(env={"GDK_SCALE": "2"})
    loaded = server.wait_report("loaded")
    assert loaded["width"] <= SCREEN[0] // 2 and loaded["height"] < SCREEN[1] // 2
    x, y, width, height = xdo.geometry(display, main_window(app))
    assert x + width <= SCREEN[0] and y + height <= SCREEN[1]
    hints = subprocess.run(["xprop", "-id", str(main_window(app)), "WM_NORMAL_HINTS"],
                           env={"DISPLAY": display}, capture_output=True, text=True,
                           timeout=10).stdout
    minimum = [line for line in hints.splitlines() if "minimum size" in line][0]
    min_width, min_height = (int(v) for v in minimum.split(":")[1].split(" by "))
    assert min_width <= SCREEN[0] and min_height <= height


def menu_items(session_bus):
    """(label, action, accel) of every item of the exported menu bar, read over D-Bus as a
    desktop shell reads it."""
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    bus = Gio.DBusConnection.new_for_address_sync(session_bus, flags, None, None)
    context = GLib.MainContext.default()

    def loaded(model):
        deadline = time.monotonic() + 5
        while model.get_n_items() == 0 and time.monotonic() < deadline:
            context.iteration(False)
            time.sleep(0.01)
        return model

    def walk(model):
        for i in range(loaded(model).get_n_items()):
            links = [model.get_item_link(i, name) for name in ("section", "submenu")]
            label = model.get_item_attribute_value(i, "label", None)
            action = model.get_item_attribute_value(i, "action", None)
            accel = model.get_item_attribute_value(i, "accel", None)
            if action is not None:
                yield (label.unpack(), action.unpack(), accel.unpack() if accel else None)
            for link in links:
                if link is not None:
                    yield from walk(link)

    model = Gio.DBusMenuModel.get(bus, "app.zembu.desktop", f"{APP_PATH}/menus/menubar")
    return list(walk(model))


def test_menus_show_their_shortcuts(server, launch, main_window, session_bus):
    server.home = "blank.html"
    app = launch()
    main_window(app)
    # The model arrives over the bus a part at a time: read it until it holds every menu.
    items = wait_for(lambda: (lambda found: found if {"win.undo", "win.back", "app.quit"}
                              <= set(found) else None)(
        {action: accel for _, action, accel in menu_items(session_bus)}), what="the menus")
    assert items["win.undo"] == "<Control>z"
    assert items["win.copy"] == "<Control>c"
    assert items["win.find"] == "<Control>f"
    assert items["win.reload"] == "<Control>r"
    assert items["win.zoom-in"] == "<Control>plus"
    assert items["win.back"] == "<Alt>Left"
    assert items["app.quit"] == "<Control>q"
    assert items["app.about"] is None
