"""One instance per user: a second start hands itself to the running app, which brings its
window to the front, and ends with status 0."""

import contextlib
import subprocess

import pytest

from harness import xdo
from harness.wait import until as wait_until


def focused_window(display):
    out = subprocess.run(["xdotool", "getwindowfocus"], env={"DISPLAY": display},
                         capture_output=True, text=True, timeout=10).stdout.strip()
    return int(out) if out.isdigit() else None


@contextlib.contextmanager
def focus_elsewhere(display):
    """Another X client's window, with the keyboard focus."""
    other = subprocess.Popen(["xmessage", "-title", "elsewhere", "-geometry", "+1500+1000",
                              "another application"], env={"DISPLAY": display},
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        elsewhere = xdo.window(display, "elsewhere")
        xdo.focus(display, elsewhere)
        assert wait_until(lambda: focused_window(display) == elsewhere)
        yield
    finally:
        other.terminate()
        other.wait(10)


@pytest.mark.displays("x11", "wayland")
def test_a_second_start_presents_the_running_window_and_exits_0(
        request, server, launch, main_window, app_windows, display_kind):
    server.home = "blank.html"
    first = launch()
    server.wait_report("loaded")
    win = main_window(first)
    # On Wayland a window comes to the front with an xdg-activation token, which weston 10
    # does not offer: that the window comes to the front is seen on X only.
    x11 = display_kind == "x11"
    display = request.getfixturevalue("display") if x11 else None
    with focus_elsewhere(display) if x11 else contextlib.nullcontext():
        second = launch()
        assert second.wait() == 0
        assert second.stderr == ""
        if x11:
            assert wait_until(lambda: focused_window(display) == win)
        # The running window is still the only one.
        assert first.running()
        assert app_windows(first) == [win]
        # The second process built no window and loaded nothing.
        assert server.requests.count(("GET", "/")) == 1


@pytest.mark.displays("x11", "wayland")
def test_after_the_app_quits_a_new_start_runs_on_its_own(server, launch, main_window, quit_app):
    server.home = "blank.html"
    first = launch()
    server.wait_report("loaded")
    quit_app(first)
    assert first.wait() == 0
    server.reset()
    server.home = "blank.html"
    second = launch()
    server.wait_report("loaded")
    assert main_window(second)
    assert second.running()
