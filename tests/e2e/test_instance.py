"""One instance per user: a second start hands itself to the running app, which brings its
window to the front, and ends with status 0."""

import subprocess

from harness import xdo
from harness.wait import until as wait_until


def focused_window(display):
    out = subprocess.run(["xdotool", "getwindowfocus"], env={"DISPLAY": display},
                         capture_output=True, text=True, timeout=10).stdout.strip()
    return int(out) if out.isdigit() else None


def test_a_second_start_presents_the_running_window_and_exits_0(server, launch, main_window,
                                                                 display):
    server.home = "blank.html"
    first = launch()
    server.wait_report("loaded")
    win = main_window(first)
    other = subprocess.Popen(["xmessage", "-title", "elsewhere", "-geometry", "+1500+1000",
                              "another application"], env={"DISPLAY": display},
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        elsewhere = xdo.window(display, "elsewhere")
        xdo.focus(display, elsewhere)
        assert wait_until(lambda: focused_window(display) == elsewhere)

        second = launch()
        assert second.wait() == 0
        assert second.stderr == ""
        # The running window came to the front, and it is still the only one.
        assert wait_until(lambda: focused_window(display) == win)
        assert first.running()
        visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Zembu"],
                                 env={"DISPLAY": display}, capture_output=True,
                                 text=True).stdout.split()
        assert visible == [str(win)]
        # The second process built no window and loaded nothing.
        assert server.requests.count(("GET", "/")) == 1
    finally:
        other.terminate()
        other.wait(10)


def test_after_the_app_quits_a_new_start_runs_on_its_own(server, launch, main_window, display):
    server.home = "blank.html"
    first = launch()
    server.wait_report("loaded")
    xdo.key(display, main_window(first), "ctrl+q")
    assert first.wait() == 0
    server.reset()
    server.home = "blank.html"
    second = launch()
    server.wait_report("loaded")
    assert main_window(second)
    assert second.running()
