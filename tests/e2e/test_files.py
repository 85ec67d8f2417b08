"""Files reach the page: a file dragged from a file manager onto the page, and an image or a
file copied in another app and pasted into the page. The page gets each file as a browser
gives it, with its name and bytes (their SHA-256 computed in the page); the page's own drag,
a folder and a frame of another origin get none. The drag source (harness/dragsource.py) and
the clipboard owner (harness/clipboard.py) run on the test's display, as other apps of the
desktop would."""

import hashlib
import json
import pathlib
import queue
import subprocess
import threading
import time
import urllib.parse

import pytest

from harness.app import APP_PATH, activate, own_lines
from harness import xdo
from harness.copying import copy
from harness.server import Response
from harness.wait import wait_for

HARNESS = pathlib.Path(__file__).resolve().parents[1] / "harness"
DRAG_SOURCE = HARNESS / "dragsource.py"
KEEPER = HARNESS / "keeper.py"
STUCK_FS = HARNESS / "stuckfs.py"
# The largest file the page gets (src/page_files/page_files.h).
MAX_FILE_SIZE = 512 << 20


def no_stray_lines(app):
    """Standard error holds the app's own lines only: no toolkit warning (a Gtk-CRITICAL
    around a drop or a paste)."""
    lines = own_lines(app.stderr)
    assert "CRITICAL" not in lines and "WARNING" not in lines, lines

@pytest.fixture
def sample(tmp_path):
    """A small text file, as a user drags or copies it from a file manager."""
    path = tmp_path / "notes.txt"
    path.write_bytes(b"Minutes of Monday\n")
    return path


def run_files_page(server, launch, main_window, mode=None):
    """The app on files.html, in `mode` ("input", "own", "frame"; the drop zone by default)."""
    if mode:
        server.route("/", lambda request: Response(b"", 302, {"Location": f"/files.html?{mode}"}))
    else:
        server.home = "files.html"
    app = launch()
    server.wait_report("loaded")
    return app, main_window(app)


def drag(display, source, target, source_at=0.5, target_at=0.5):
    """Drags with the pointer from window `source` to window `target`, at the middle of each
    across and at the given fraction of each's height down, in steps, as a hand does: XDND
    needs motion over the target before the drop."""
    def point(win, at):
        x, y, width, height = xdo.geometry(display, win)
        return x + width // 2, y + int(height * at)

    env = {"DISPLAY": display}
    (x0, y0), (x1, y1) = point(source, source_at), point(target, target_at)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x0), str(y0), "mousedown", "1"],
                   env=env, check=True, timeout=10)
    for step in range(1, 11):
        subprocess.run(["xdotool", "mousemove", str(x0 + (x1 - x0) * step // 10),
                        str(y0 + (y1 - y0) * step // 10)], env=env, check=True, timeout=10)
        time.sleep(0.1)
    # A few more moves over the target: a drag that starts in the page starts only once the
    # web process has answered, after the pointer has left its start.
    for step in range(6):
        subprocess.run(["xdotool", "mousemove", str(x1 + step % 2 * 4), str(y1)], env=env,
                       check=True, timeout=10)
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


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def received(report):
    """Each file the page got: its name, type, size (as the File says and as read) and the
    SHA-256 of the bytes read."""
    return [(f["name"], f["type"], f["size"], f["read"], f["sha256"]) for f in report["files"]]


def on_disk(path, mime):
    size = path.stat().st_size
    return (path.name, mime, size, size, sha256(path))


def test_a_file_dropped_on_a_file_input_reaches_the_page(server, launch, main_window, display,
                                                         drag_source, sample):
    app, win = run_files_page(server, launch, main_window, "input")
    drag(display, drag_source(sample), win)
    chosen = server.wait_report("chosen")
    assert received(chosen) == [on_disk(sample, "text/plain")]


@pytest.fixture
def large(tmp_path):
    """A video attachment of 300 MB: sparse, with bytes at its start and end."""
    path = tmp_path / "recording.mp4"
    with open(path, "wb") as f:
        f.write(b"\x00\x00\x00\x18ftypmp42")
        f.truncate(300 * 1024 * 1024 - 16)
        f.seek(0, 2)
        f.write(b"the last 16 byte")
    return path


@pytest.fixture
def too_large(tmp_path):
    """A disk image just over the largest file the page gets: sparse."""
    path = tmp_path / "disk.img"
    with open(path, "wb") as f:
        f.truncate(MAX_FILE_SIZE + 1)
    return path


# What the user drops on the page's drop zone: a file, a large file (its memory is measured
# in bench/files.py), a folder, which gives the page no file (nor its contents), or a file
# over the size cap, which gives none either: WebKit would hold it whole in memory.
@pytest.mark.parametrize("dropped", ["sample", "large", "folder", "too_large"])
def test_a_drop_on_the_page_reaches_its_drop_event(server, launch, main_window, display,
                                                   drag_source, request, tmp_path, dropped):
    refusal = None
    if dropped == "folder":
        path = tmp_path / "Photos"
        path.mkdir()
        (path / "inside.txt").write_text("not for the page")
        expected = []
    elif dropped == "too_large":
        path = request.getfixturevalue(dropped)
        expected = []
        refusal = f"Not giving {path} to the page: larger than 512 MiB"
    else:
        path = request.getfixturevalue(dropped)
        expected = [on_disk(path, "text/plain" if dropped == "sample" else "video/mp4")]
    app, win = run_files_page(server, launch, main_window)
    drag(display, drag_source(path), win)
    dropped_report = server.wait_report("dropped", timeout=120 if dropped == "large" else 20)
    assert received(dropped_report) == expected
    assert ("Files" in dropped_report["types"]) == bool(expected)
    # No path of the file reaches the page as text, nor its address.
    assert (dropped_report["text"], dropped_report["uris"]) == ("", "")
    # The page stays: WebKit did not open the dropped file, nor load the page again.
    assert len([r for r in server.reports if r["kind"] == "loaded"]) == 1
    if refusal:
        wait_for(lambda: refusal in app.stderr, timeout=10, what="the refusal line")
    no_stray_lines(app)


def test_a_link_dragged_from_another_app_is_webkits_drop(server, launch, main_window, display,
                                                        drag_source):
    """A uri-list without a file goes to WebKit as before: the page gets WebKit's drop of the
    link, with no file."""
    app, win = run_files_page(server, launch, main_window)
    drag(display, drag_source("https://example.com/page"), win)
    dropped = server.wait_report("dropped")
    assert dropped["files"] == []
    assert "text/uri-list" in dropped["types"]
    no_stray_lines(app)


def test_the_pages_own_drag_of_a_file_address_gives_no_file(server, launch, main_window,
                                                            display):
    """The page drags an element naming file:///etc/passwd onto its own drop zone: the page
    never gets the file. (Under Xvfb, WebKitGTK's own drag starts in the page, but GTK's
    drag never begins, so no drop follows either.)"""
    app, win = run_files_page(server, launch, main_window, "own")
    drag(display, win, win, source_at=0.3, target_at=0.8)
    server.wait_report("drag started")
    time.sleep(3)
    for dropped in (r for r in server.reports if r["kind"] == "dropped"):
        assert dropped["files"] == []
        assert "Files" not in dropped["types"]
    no_stray_lines(app)


def click(display, win):
    """A click in the middle of the window, as the user clicks into an editor."""
    x, y, width, height = xdo.geometry(display, win)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2),
                    "click", "1"], env={"DISPLAY": display}, check=True, timeout=10)


# A frame of the web origin (a rich editor in a frame of its own, as webmails have) takes a
# dropped or pasted file as its top document would; a sandboxed frame (of an opaque origin)
# gets nothing, nor does the top document for it.
@pytest.mark.parametrize("act", ["drop", "paste"])
@pytest.mark.parametrize("frame", ["editor", "frame"])
def test_a_frame_gets_files_only_when_of_the_web_origin(server, launch, main_window, display,
                                                        app_env, drag_source, tmp_path, sample,
                                                        frame, act):
    app, win = run_files_page(server, launch, main_window, frame)
    server.wait_report("frame loaded")
    owner = None
    try:
        if act == "drop":
            drag(display, drag_source(sample), win)
        else:
            owner = copy(display, app_env, copied_file(tmp_path, sample))
            click(display, win)
            xdo.key(display, win, "ctrl+v")
        kind = "dropped" if act == "drop" else "pasted"
        if frame == "editor":
            got = server.wait_report(kind)
            assert received(got) == [on_disk(sample, "text/plain")]
        else:
            time.sleep(3)
        assert [r["kind"] for r in server.reports if r["kind"].startswith(("dropped", "pasted"))
                ] == ([kind] if frame == "editor" else [])
    finally:
        if owner:
            owner.kill()
            owner.wait()
    no_stray_lines(app)


def copied_image(tmp_path, sample):
    """An image copied in an image editor."""
    path = tmp_path / "red.png"
    subprocess.run(["convert", "-size", "8x8", "xc:red", str(path)], check=True, timeout=30)
    return {"image/png": path}


def copied_screenshot(tmp_path, sample):
    """A screenshot: an image of noise, too large for one transfer, so that the clipboard's
    owner sends it in pieces."""
    path = tmp_path / "screenshot.png"
    subprocess.run(["convert", "-size", "800x600", "xc:", "+noise", "Random", str(path)],
                   check=True, timeout=30)
    assert path.stat().st_size > 1_000_000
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


def copied_jpeg(tmp_path, sample):
    """A photo copied in an image viewer that offers JPEG alone."""
    path = tmp_path / "red.jpg"
    subprocess.run(["convert", "-size", "8x8", "xc:red", str(path)], check=True, timeout=30)
    return {"image/jpeg": path}


def copied_uri_list(tmp_path, sample):
    """A file copied by an app that offers only a uri-list."""
    path = tmp_path / "uri-list"
    path.write_text(f"{sample.as_uri()}\r\n")
    return {"text/uri-list": path}


def copied_text(tmp_path, sample):
    """Text copied in another app, under the types GTK apps offer it."""
    path = tmp_path / "text"
    path.write_text("Hello from the other app")
    return {"text/plain;charset=utf-8": path, "text/plain": path}


@pytest.fixture
def menu(session_bus, main_window):
    """menu(app, action): chooses the menu item of a window action ("paste")."""
    def run(app, action):
        main_window(app)
        activate(session_bus, f"{APP_PATH}/window/1", action)
    return run


# What another app puts on the clipboard, and what the page's paste event gets: the image as
# the file image.png (a JPEG too, as PNG, as browsers give it), the copied file with its name
# and bytes; text WebKit pastes as before.
@pytest.mark.parametrize("how", ["ctrl+v", "menu"])
@pytest.mark.parametrize("copied", [copied_image, copied_jpeg, copied_file, copied_uri_list,
                                    copied_text])
def test_a_paste_reaches_the_paste_event(server, launch, main_window, display, app_env, menu,
                                         tmp_path, sample, copied, how):
    offers = copied(tmp_path, sample)
    app, win = run_files_page(server, launch, main_window)
    owner = copy(display, app_env, offers)
    try:
        if how == "menu":
            xdo.focus(display, win)
            menu(app, "paste")
        else:
            xdo.key(display, win, how)
        pasted = server.wait_report("edited" if copied is copied_text else "pasted")
    finally:
        owner.kill()
        owner.wait()
    no_stray_lines(app)
    if copied is copied_text:
        # WebKit pasted the text into the page, as before.
        assert "Hello from the other app" in pasted["text"]
        assert [r for r in server.reports if r["kind"] == "pasted"] == []
        return
    assert "Files" in pasted["types"]
    assert len(pasted["files"]) == 1
    pasted_file = pasted["files"][0]
    if copied is copied_image:
        image = offers["image/png"]
        assert received(pasted) == [("image.png", "image/png", *on_disk(image, "")[2:])]
    elif copied is copied_jpeg:
        assert (pasted_file["name"], pasted_file["type"]) == ("image.png", "image/png")
        assert bytes(pasted_file["head"]) == b"\x89PNG\r\n\x1a\n"
    else:
        assert received(pasted) == [on_disk(sample, "text/plain")]


def test_a_large_image_pasted_again_and_again_reaches_the_page_each_time(
        server, launch, main_window, display, app_env, tmp_path, sample):
    # An owner of GTK 4 (4.8) fails every other transfer in pieces that a GTK 3 reader asks
    # for right after the clipboard's targets: each paste still gets the whole image.
    offers = copied_screenshot(tmp_path, sample)
    app, win = run_files_page(server, launch, main_window)
    owner = copy(display, app_env, offers)
    pastes = lambda: [r for r in server.reports if r["kind"] == "pasted"]  # noqa: E731
    try:
        for n in range(1, 5):
            xdo.key(display, win, "ctrl+v")
            wait_for(lambda: len(pastes()) >= n, timeout=20, what=f"paste {n} in the page")
    finally:
        owner.kill()
        owner.wait()
    image = on_disk(offers["image/png"], "")[2:]
    assert [received(p) for p in pastes()] == [[("image.png", "image/png", *image)]] * 4
    no_stray_lines(app)


@pytest.fixture
def keeper(display, app_env):
    """A clipboard manager on the test's display (harness/keeper.py): kept() waits for what
    it took over the next time, {MIME type: text}."""
    proc = subprocess.Popen(["/usr/bin/python3", str(KEEPER)], env=dict(app_env, DISPLAY=display),
                            stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"

    class Keeper:
        def kept(self):
            while (line := proc.stdout.readline()) and line.strip() != "kept":
                pass
            return json.loads(proc.stdout.readline())

    yield Keeper()
    proc.kill()
    proc.wait()


# What the page's copy handler puts in its uri-list: a private key's file: URI, a system
# file's, and a web address (which leaves as it is).
@pytest.mark.parametrize("planted", ["key", "system", "web"])
def test_a_file_list_the_page_copies_never_becomes_a_file(server, launch, main_window, display,
                                                          keeper, tmp_path, quit_app, planted):
    """The page's copy handler puts a uri-list naming a file on the clipboard; a clipboard
    manager takes the clipboard over and offers it again, in this session and the next: a
    paste gives the page the text, never the file."""
    secret = tmp_path / ".ssh" / "id_ed25519"
    secret.parent.mkdir()
    secret.write_text("-----BEGIN OPENSSH PRIVATE KEY-----\n")
    uri = {"key": secret.as_uri(), "system": "file:///proc/self/environ",
           "web": "https://example.com/shared"}[planted]
    app, win = run_files_page(server, launch, main_window,
                              "plant=" + urllib.parse.quote(uri, safe=""))
    xdo.key(display, win, "ctrl+c")
    server.wait_report("copied")
    kept = keeper.kept()
    assert "planted words" in kept.get("text/plain;charset=utf-8", kept.get("text/plain", ""))
    if planted == "web":
        assert kept["text/uri-list"].strip() == uri
    else:
        assert "text/uri-list" not in kept, kept
    assert not any("file:" in text for text in kept.values()), kept
    for session in ("this", "the next"):
        if session == "the next":
            quit_app(app)
            app.wait()
            server.reset()
            app, win = run_files_page(server, launch, main_window, "plant=")
        xdo.key(display, win, "ctrl+v")
        edited = server.wait_report("edited")
        assert "planted words" in edited["text"], session
        assert [r for r in server.reports if r["kind"] == "pasted"] == [], session
        no_stray_lines(app)


def test_the_pages_own_copy_with_a_file_list_still_pastes_its_text(server, launch, main_window,
                                                                   display, tmp_path):
    """With no clipboard manager, the app holds the page's copy (without its file list): the
    page's own paste gets its text, as WebKit's paste, and no file."""
    secret = tmp_path / "id_ed25519"
    secret.write_text("private\n")
    app, win = run_files_page(server, launch, main_window,
                              "plant=" + urllib.parse.quote(secret.as_uri(), safe=""))
    xdo.key(display, win, "ctrl+c")
    server.wait_report("copied")
    xdo.key(display, win, "ctrl+v")
    assert "planted words" in server.wait_report("edited")["text"]
    time.sleep(1)
    assert [r for r in server.reports if r["kind"] == "pasted"] == []
    no_stray_lines(app)


def test_a_refused_path_is_one_short_line_however_many(server, launch, main_window, display,
                                                       app_env, tmp_path):
    """Pasted paths that are refused: the first line shows the path with its line break and
    terminal escape written out, cut short; the rest are counted in one line."""
    forged = "/tmp/x\n\x1b[2JNot giving /forged to the page: " + "a" * 5000
    missing = [f"/nonexistent/file-{n}" for n in range(20)]
    listing = tmp_path / "uri-list"
    listing.write_text("".join(pathlib.Path(p).as_uri() + "\r\n"
                               for p in [forged, *missing]))
    app, win = run_files_page(server, launch, main_window)
    owner = copy(display, app_env, {"text/uri-list": listing})
    try:
        xdo.key(display, win, "ctrl+v")
        wait_for(lambda: "... and 20 more" in app.stderr, timeout=10, what="the count")
    finally:
        owner.kill()
        owner.wait()
    lines = [line for line in own_lines(app.stderr).splitlines() if line]
    refusals = [line for line in lines if "to the page" in line]
    assert len(refusals) == 1, lines
    assert refusals[0].startswith("Not giving /tmp/x\\x0a\\x1b[2JNot giving /forged"), refusals
    assert refusals[0].endswith("... to the page: File name too long (os error 36)")
    assert len(refusals[0]) < 2200
    assert "\x1b" not in app.stderr
    assert not any(line.startswith("Not giving /forged") for line in lines)


@pytest.fixture
def stuck_file(tmp_path):
    """A file on a mount that stops answering, as on a network mount whose server has gone
    (harness/stuckfs.py, a FUSE filesystem): after stick(), its lstat and open wait until
    release(); stuck() waits for one to start waiting. Unmounted at the end, whatever the
    test did."""
    mountpoint = tmp_path / "mount"
    mountpoint.mkdir()
    proc = subprocess.Popen(["/usr/bin/python3", str(STUCK_FS), str(mountpoint)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.strip()) for line in proc.stdout],
                     daemon=True).start()

    class Stuck:
        path = mountpoint / "report.txt"

        def tell(self, command):
            proc.stdin.write(command + "\n")
            proc.stdin.flush()

        def stick(self):
            self.tell("stick")

        def release(self):
            self.tell("release")

        def stuck(self):
            assert lines.get(timeout=20) == "stuck"

    try:
        assert lines.get(timeout=10) == "ready"
        yield Stuck()
    finally:
        if proc.poll() is None:
            Stuck().release()
        # Lazily: a process may still hold the file open.
        subprocess.run(["umount", "-l", str(mountpoint)], capture_output=True, timeout=10)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


@pytest.mark.parametrize("act", ["paste", "drop"])
def test_a_path_that_does_not_open_leaves_the_window_answering(server, launch, main_window,
                                                               display, app_env, drag_source,
                                                               tmp_path, act, stuck_file):
    """A pasted or dropped file whose lstat and open do not answer (a stale network mount):
    the window goes on answering while they wait, the page gets no file (a drop, as of a
    folder, gives a drop with none), one line says so after 5 s, and nothing reaches the page
    once the file answers at last."""
    path = stuck_file.path
    app, win = run_files_page(server, launch, main_window)
    owner = None
    if act == "paste":
        listing = tmp_path / "uri-list"
        listing.write_text(f"{path.as_uri()}\r\n")
        copied = tmp_path / "gnome-copied-files"
        copied.write_text(f"copy\n{path.as_uri()}")
        owner = copy(display, app_env, {"x-special/gnome-copied-files": copied,
                                        "text/uri-list": listing})
    else:
        source = drag_source(path)
    line = f"Not giving {path} to the page: it did not open within 5 s"
    got = lambda: [r for r in server.reports  # noqa: E731
                   if r["kind"] in ("pasted", "dropped", "pasted on the top frame",
                                    "dropped on the top frame")]
    try:
        stuck_file.stick()
        started = time.monotonic()
        if act == "paste":
            xdo.key(display, win, "ctrl+v")
        else:
            drag(display, source, win)
        stuck_file.stuck()
        # While the file does not answer, a key typed in the page still reaches it (the
        # main thread was stuck in lstat before the paths were opened on a thread).
        xdo.key(display, win, "z")
        assert "z" in server.wait_report("edited", timeout=10)["text"]
        assert got() == []
        wait_for(lambda: line in app.stderr, timeout=20, what="the line of the stuck path")
        assert time.monotonic() - started >= 4.9
        if act == "drop":
            dropped = server.wait_report("dropped")
            assert (received(dropped), dropped["types"]) == ([], [])
        stuck_file.release()
        time.sleep(2)
    finally:
        if owner:
            owner.kill()
            owner.wait()
    # Nothing late: no paste, and no drop but the one with no file.
    assert [received(r) for r in got()] == ([[]] if act == "drop" else [])
    assert own_lines(app.stderr).count(line) == 1, app.stderr
    no_stray_lines(app)
