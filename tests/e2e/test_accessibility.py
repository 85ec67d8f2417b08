"""A screen reader reads the window: the window, its menu bar and the page, over the
accessibility bus (AT-SPI), and hears where the focus goes."""

import json
import os
import pathlib
import subprocess
import threading
import time

import pytest

from harness import xdo

A11Y = pathlib.Path(__file__).resolve().parents[1] / "harness" / "a11y.py"
# WebKitGTK hands the page's accessible tree to GTK 4 only from GTK 4.14 on (its socket
# for AT-SPI): before, the web view is one empty element and a screen reader reads nothing
# of the page.
page_unreachable = pytest.mark.fails_on(
    "gtk4", below="4.14",
    reason="GTK 4 before 4.14 has no AT-SPI socket: the web view shows no page to AT-SPI")


@pytest.fixture
def reader_env(app_env):
    """The app on the accessibility bus, as on a desktop with a screen reader (the other
    tests keep it off), and the environment a screen reader runs in."""
    del app_env["NO_AT_BRIDGE"]
    del app_env["GTK_A11Y"]
    return {"DISPLAY": app_env["DISPLAY"], "DBUS_SESSION_BUS_ADDRESS":
            app_env["DBUS_SESSION_BUS_ADDRESS"], "PATH": os.environ["PATH"]}


def read_tree(env, pid, until, timeout=20.0):
    """The app's accessible tree once `until(tree)` holds (elements appear as the page is
    laid out), else the last one read."""
    deadline = time.monotonic() + timeout
    tree = None
    while time.monotonic() < deadline:
        out = subprocess.run(["/usr/bin/python3", str(A11Y), "tree", str(pid)], env=env,
                             capture_output=True, text=True, timeout=timeout)
        if out.returncode == 0:
            tree = json.loads(out.stdout)
            if until(tree):
                return tree
        time.sleep(0.3)
    return tree


def find(node, role=None, name=None):
    """Every element at or under `node` with that role and name (None: any)."""
    found = []
    node_role, node_name, below = node
    if role in (None, node_role) and name in (None, node_name):
        found.append(node)
    for child in below:
        found.extend(find(child, role, name))
    return found


def names(nodes):
    return {name for _, name, _ in nodes}


@pytest.fixture
def page_app(server, launch, reader_env):
    server.home = "a11y.html"
    app = launch()
    server.wait_report("loaded")
    return app


def test_the_window_and_its_menu_bar_have_names(page_app, reader_env):
    tree = read_tree(reader_env, page_app.pid,
                     lambda tree: find(tree, "frame", "Zembu") and find(tree, "menu bar"))
    assert tree is not None, "the app is not on the accessibility bus"
    windows = find(tree, "frame", "Zembu")
    assert len(windows) == 1
    bars = find(windows[0], "menu bar")
    assert len(bars) == 1
    # A name a listener understands, not the widget's class.
    assert names(bars) == {"Main menu"}
    assert {"Zembu", "File", "Edit", "View", "Window"} <= names(find(bars[0], "menu item")) \
        | names(find(bars[0], "menu"))


@page_unreachable
def test_a_screen_reader_reads_the_page(page_app, reader_env):
    def laid_out(tree):
        return find(tree, "link", "Read the help")

    tree = read_tree(reader_env, page_app.pid, laid_out)
    assert tree is not None, "the app is not on the accessibility bus"
    documents = find(find(tree, "frame", "Zembu")[0], "document web")
    assert names(documents) == {"Inbox"}
    page = documents[0]
    assert names(find(page, "heading")) == {"Messages for you"}
    assert names(find(page, "push button")) == {"Send the message"}
    assert names(find(page, "entry")) == {"Your name"}
    assert names(find(page, "link")) == {"Read the help"}


# The web process, in WebKit's sandbox, reaches the accessibility bus through a filtering
# proxy that does not pass on the registry's news of listeners: it announces focus changes
# only to the listeners there were when it started.
LATE_READER = ("the sandboxed web process does not learn of a listener that starts after it: "
               "WebKit's proxy to the accessibility bus filters the registry's signals")


# The focus changes come from the web process itself, so a screen reader hears them on GTK 4
# before 4.14 too, where it cannot read the page's tree.
@pytest.mark.parametrize("reader", [
    "started first",  # as a screen reader that starts with the session
    pytest.param("started later", marks=[pytest.mark.fails_on("gtk3", reason=LATE_READER),
                                         pytest.mark.fails_on("gtk4", reason=LATE_READER)]),
])
def test_tab_moves_into_the_page_and_the_reader_hears_it(server, launch, reader_env,
                                                          main_window, display, reader):
    def listen():
        listener = subprocess.Popen(["/usr/bin/python3", str(A11Y), "focus", "0", "40"],
                                    env=reader_env, stdout=subprocess.PIPE, text=True)
        assert listener.stdout.readline().strip() == "listening"
        return listener

    listener = listen() if reader == "started first" else None
    try:
        server.home = "a11y.html"
        app = launch()
        server.wait_report("loaded")
        win = main_window(app)
        listener = listener or listen()
        xdo.focus(display, win)
        # The page's elements in order: the button, the entry and the link.
        heard = []
        for element in ("BUTTON", "name", "A"):
            xdo.key(display, win, "Tab")
            server.wait_report("focus", where=lambda r, element=element: r["id"] == element)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and ["link", "Read the help"] not in heard:
            line = listener.stdout.readline()
            if not line:
                break
            heard.append(json.loads(line))
        assert ["push button", "Send the message"] in heard
        assert ["entry", "Your name"] in heard
        assert ["link", "Read the help"] in heard
        assert heard.index(["push button", "Send the message"]) \
            < heard.index(["entry", "Your name"]) < heard.index(["link", "Read the help"])
    finally:
        if listener:
            listener.kill()
            listener.wait()


class Reader:
    """What a screen reader that started before the app hears: `harness/a11y.py events`,
    whose events collect in `heard` as they arrive (each with "t", seconds since it began)."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["/usr/bin/python3", str(A11Y), "events", "0", "120"],
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        assert self.proc.stdout.readline().strip() == "listening"
        self.start = time.monotonic()
        self.heard = []
        self._read = threading.Event()
        self._changed = threading.Condition()
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        for line in self.proc.stdout:
            if line.strip() == "read":
                self._read.set()
                continue
            with self._changed:
                self.heard.append(json.loads(line))
                self._changed.notify_all()

    def now(self):
        return time.monotonic() - self.start

    def read_page(self, pid):
        """Reads the app's whole tree, as a reader does once a page has loaded."""
        self._read.clear()
        self.proc.stdin.write(f"read {pid}\n")
        self.proc.stdin.flush()
        assert self._read.wait(30), "the reader could not read the app"

    def wait(self, match, since, timeout):
        """The first event heard after `since` (a now()) for which `match(event)` holds,
        waiting up to `timeout` seconds for it; None when none came."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for event in self.heard:
                    if event["t"] >= since and match(event):
                        return event
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)

    def close(self):
        self.proc.kill()
        self.proc.wait()


@pytest.fixture
def chat(server, launch, reader_env, main_window, display):
    """A reader listening, then the app on a chat page (tests/e2e/pages/a11y-chat.html) whose
    window has the keyboard."""
    reader = Reader(reader_env)
    try:
        server.home = "a11y-chat.html"
        app = launch()
        server.wait_report("loaded")
        win = main_window(app)
        xdo.focus(display, win)
        yield reader, app, win
    finally:
        reader.close()


def focused(role, name):
    return lambda e: e["type"] == "object:state-changed:focused" and [e["role"], e["name"]] \
        == [role, name]


def type_text(display, win, text):
    xdo.focus(display, win)
    subprocess.run(["xdotool", "type", "--delay", "20", text], env={"DISPLAY": display},
                   check=True, timeout=30)
    xdo.key(display, win, "Return")


# A reader speaks where the focus went as the user moves it; a second is what a user waits
# before thinking the reader missed it (the events come within a few milliseconds).
HEARD_IN = 1.0


@pytest.mark.parametrize("how", ["Tab", "click"])
def test_the_reader_hears_the_focus_come_into_the_page(chat, server, display, how):
    reader, _, win = chat
    since = reader.now()
    if how == "Tab":
        xdo.key(display, win, "Tab")
    else:  # the input fills the bottom of the page
        _, _, width, height = xdo.geometry(display, win)
        subprocess.run(["xdotool", "mousemove", "--window", str(win), str(width // 2),
                        str(height - 20), "click", "1"], env={"DISPLAY": display}, check=True,
                       timeout=10)
    server.wait_report("focus", where=lambda r: r["id"] == "say")
    landed = reader.now()
    event = reader.wait(focused("entry", "Write to #lounge"), since, HEARD_IN + landed - since)
    assert event is not None, reader.heard


# The page's news come from WebKit's web process itself, as its focus changes do: a reader
# hears them on GTK 4 before 4.14 too, where it cannot read the page around them.
def test_a_new_message_in_the_live_log_is_announced(chat, server, display):
    reader, app, win = chat
    reader.read_page(app.pid)  # as a reader reads a page that has loaded
    xdo.key(display, win, "Tab")
    server.wait_report("focus", where=lambda r: r["id"] == "say")
    since = reader.now()
    type_text(display, win, "see you at noon")
    server.wait_report("said")
    event = reader.wait(lambda e: e["type"] == "object:children-changed:add"
                        and e["role"] == "log", since, 10)
    assert event is not None, reader.heard
    assert event["name"] == "Messages"
    # What tells a reader to speak it, and how: politely, the additions.
    assert event["live"]["container-live"] == "polite"
    assert "additions" in event["live"]["container-relevant"]
    assert "see you at noon" in event["text"]
    assert event["t"] - since < HEARD_IN + 5  # typed at 20 ms a key


# WebKit gives a table row no name of its own, where chromium names it by its cells, as a
# row may be: a reader says "table row" and nothing of the row it moved to.
NAMELESS_ROW = "WebKitGTK names no ARIA row from its cells: the focused row is heard nameless"


@pytest.mark.parametrize("widget,tabs,heard", [
    # The focus stays on the list; the option it points to changes.
    ("list", 2, lambda e: e["type"] == "object:active-descendant-changed"
     and e["what"] == ["list item", "Brian"]),
    pytest.param("grid", 3, focused("table row", "The quarterly figures"),
                 marks=[pytest.mark.fails_on("gtk3", reason=NAMELESS_ROW),
                        pytest.mark.fails_on("gtk4", reason=NAMELESS_ROW)]),
])
def test_arrow_keys_in_a_list_or_grid_are_heard(chat, server, display, widget, tabs, heard):
    reader, _, win = chat
    for _ in range(tabs):
        xdo.key(display, win, "Tab")
    time.sleep(0.3)
    since = reader.now()
    xdo.key(display, win, "Down")
    if widget == "list":
        server.wait_report("active", where=lambda r: r["id"] == "brian")
    else:
        server.wait_report("focus", where=lambda r: r["id"] == "The quarterly figures")
    event = reader.wait(heard, since, HEARD_IN + reader.now() - since)
    assert event is not None, reader.heard


def test_a_burst_of_messages_does_not_bury_the_reader(chat, server, display):
    """A chat adds its scrollback in one go: the reader hears one event for each message
    (not one for each of its parts), and where the focus goes next comes after them."""
    reader, app, win = chat
    reader.read_page(app.pid)
    xdo.key(display, win, "Tab")
    server.wait_report("focus", where=lambda r: r["id"] == "say")
    since = reader.now()
    type_text(display, win, "/history 500")
    server.wait_report("said")
    xdo.key(display, win, "Tab")
    server.wait_report("focus", where=lambda r: r["id"] == "people")
    after = reader.wait(focused("list box", "People"), since, 30)
    assert after is not None, "the focus was not heard after the burst"
    added = [e for e in reader.heard
             if since <= e["t"] and e["type"] == "object:children-changed:add"
             and e["role"] == "log"]
    assert len(added) == 500
    assert all(e["t"] <= after["t"] for e in added)
    assert {e["text"] for e in added} == {f"peer old message {i}" for i in range(500)}
