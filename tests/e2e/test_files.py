"""Files reach the page: a file dragged from a file manager onto the page, and an image or a
file copied in another app and pasted into the page. A browser gives the page each file, with
its name and bytes. The drag source (harness/dragsource.py) and the clipboard owner
(harness/clipboard.py) run on the test's display, as other apps of the desktop would."""

import pathlib
import subprocess
import time

import pytest

from harness import xdo
from harness.server import Response

HARNESS = pathlib.Path(__file__).resolve().parents[1] / "harness"
DRAG_SOURCE = HARNESS / "dragsource.py"
CLIPBOARD = HARNESS / "clipboard.py"

# Measured with WebKit 2.50.6 on both toolkits (GTK 3.24 with WebKit2GTK 4.1 and GTK 4.8
# with WebKitGTK 6.0), and the same with a minimal window of either: what WebKitGTK itself
# gives the page, which the app cannot change.
DROPPED_ON_A_ZONE = (
    "WebKitGTK reads the dropped text/uri-list (a file input takes the file) but gives a "
    "page's drop event only the types text/uri-list and text/html: no file, and an empty "
    "uri-list")
PASTED_IMAGE = (
    "WebKitGTK asks the clipboard for image/png and pastes the image into the editable "
    "area, but gives the paste event no type and no file: it makes files only from paths")
PASTED_FILE = (
    "WebKitGTK gives the paste event the type text/uri-list, but no file and an empty "
    "uri-list (it does not read x-special/gnome-copied-files)")


def no_file(reason):
    """A case WebKitGTK cannot give the page: the test fails on what the page got."""
    return pytest.mark.xfail(strict=True, raises=AssertionError, reason=reason)


@pytest.fixture
def sample(tmp_path):
    """A small text file, as a user drags or copies it from a file manager."""
    path = tmp_path / "notes.txt"
    path.write_bytes(b"Minutes of Monday\n")
    return path


def run_files_page(server, launch, main_window, input_only=False):
    if input_only:
        server.route("/", lambda request: Response(b"", 302, {"Location": "/files.html?input"}))
    else:
        server.home = "files.html"
    app = launch()
    server.wait_report("loaded")
    return app, main_window(app)


def drag(display, source, target):
    """Drags with the pointer from the centre of window `source` to that of `target`, in
    steps, as a hand does: XDND needs motion over the target before the drop."""
    def centre(win):
        x, y, width, height = xdo.geometry(display, win)
        return x + width // 2, y + height // 2

    env = {"DISPLAY": display}
    (x0, y0), (x1, y1) = centre(source), centre(target)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x0), str(y0), "mousedown", "1"],
                   env=env, check=True, timeout=10)
    for step in range(1, 11):
        subprocess.run(["xdotool", "mousemove", str(x0 + (x1 - x0) * step // 10),
                        str(y0 + (y1 - y0) * step // 10)], env=env, check=True, timeout=10)
        time.sleep(0.1)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", "1"], env=env, check=True, timeout=10)


@pytest.fixture
def drag_source(display, app_env, tmp_path):
    """drag_source(path) -> the window of a running drag source that offers the file."""
    started = []

    def start(path):
        env = dict(app_env, DISPLAY=display)
        proc = subprocess.Popen(["/usr/bin/python3", str(DRAG_SOURCE), str(path)], env=env,
                                stdout=subprocess.PIPE, text=True)
        started.append(proc)
        assert proc.stdout.readline().strip() == "ready"
        win = xdo.window(display, "drag source", pid=proc.pid)
        # Beside the app's window, which opens at the top left.
        subprocess.run(["xdotool", "windowmove", "--sync", str(win), "1500", "100"],
                       env={"DISPLAY": display}, timeout=10)
        return win

    yield start
    for proc in started:
        proc.kill()
        proc.wait()


def dropped_files(report):
    return [(f["name"], f["size"]) for f in report["files"]]


def test_a_file_dropped_on_a_file_input_reaches_the_page(server, launch, main_window, display,
                                                         drag_source, sample):
    app, win = run_files_page(server, launch, main_window, input_only=True)
    drag(display, drag_source(sample), win)
    chosen = server.wait_report("chosen")
    assert dropped_files(chosen) == [("notes.txt", sample.stat().st_size)]


@no_file(DROPPED_ON_A_ZONE)
def test_a_file_dropped_on_the_page_reaches_its_drop_event(server, launch, main_window, display,
                                                            drag_source, sample):
    app, win = run_files_page(server, launch, main_window)
    drag(display, drag_source(sample), win)
    dropped = server.wait_report("dropped")
    assert "Files" in dropped["types"]
    assert dropped_files(dropped) == [("notes.txt", sample.stat().st_size)]


def copy(display, app_env, offers):
    """Puts `offers` ({MIME type: file}) on the clipboard, as an app that copied something
    does, and returns the owner once the clipboard offers them."""
    owner = subprocess.Popen(["/usr/bin/python3", str(CLIPBOARD),
                              *(f"{mime}={path}" for mime, path in offers.items())],
                             env=dict(app_env, DISPLAY=display), stdout=subprocess.PIPE,
                             text=True)
    assert owner.stdout.readline().strip() == "ready"
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        offered = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                                 env={"DISPLAY": display}, capture_output=True, text=True,
                                 timeout=10).stdout.split()
        if set(offers) <= set(offered):
            return owner
        time.sleep(0.1)
    owner.kill()
    owner.wait()
    raise TimeoutError(f"the clipboard does not offer {', '.join(offers)}")


def copied_image(tmp_path, sample):
    """An image copied in an image editor."""
    path = tmp_path / "red.png"
    subprocess.run(["convert", "-size", "8x8", "xc:red", str(path)], check=True, timeout=30)
    return {"image/png": path}


def copied_file(tmp_path, sample):
    """A file copied in a file manager (GNOME Files): its URI in a uri-list and in GNOME's
    own list, and its path as text."""
    offers = {"x-special/gnome-copied-files": f"copy\n{sample.as_uri()}",
              "text/uri-list": f"{sample.as_uri()}\r\n", "text/plain": str(sample)}
    for mime, text in list(offers.items()):
        offers[mime] = tmp_path / mime.replace("/", "-")
        offers[mime].write_text(text)
    return offers


# What another app puts on the clipboard, and the file the page should get in its paste
# event: an image of its type, or the copied file with its name.
@pytest.mark.parametrize("copied", [
    pytest.param(copied_image, marks=no_file(PASTED_IMAGE), id="an image"),
    pytest.param(copied_file, marks=no_file(PASTED_FILE), id="a file"),
])
def test_a_pasted_file_reaches_the_paste_event(server, launch, main_window, display, app_env,
                                               tmp_path, sample, copied):
    offers = copied(tmp_path, sample)
    app, win = run_files_page(server, launch, main_window)
    owner = copy(display, app_env, offers)
    try:
        xdo.key(display, win, "ctrl+v")
        pasted = server.wait_report("pasted")
    finally:
        owner.kill()
        owner.wait()
    assert "Files" in pasted["types"]
    assert len(pasted["files"]) == 1
    pasted_file = pasted["files"][0]
    if "image/png" in offers:
        image = offers["image/png"].read_bytes()
        assert pasted_file["type"] == "image/png"
        assert (bytes(pasted_file["head"]), pasted_file["size"]) == (image[:8], len(image))
    else:
        assert (pasted_file["name"], pasted_file["size"]) == ("notes.txt",
                                                              sample.stat().st_size)
