"""A screen reader reads the window: the window, its menu bar and the page, over the
accessibility bus (AT-SPI), and hears where the focus goes."""

import json
import os
import pathlib
import subprocess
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
