#!/usr/bin/python3
"""A working session's memory: Zembu against Debian's chromium --app, after minutes of use.

One scripted session of use on a local mail-and-chat origin (bench/session/: an inbox of
3000 messages with a reply editor and a compose textarea, a chat, contacts and settings),
played with the keyboard and the pointer of the display (xdotool) as a user would, over and
over until --minutes have passed. One round of the script:

- types into the inbox's textarea and into its editable reply area;
- scrolls the long list of messages down and up with the wheel;
- opens the find bar, looks for a word, goes to the next matches, closes it;
- zooms in step by step to 300 %, scrolls, and back to 100 %;
- follows a link to the chat, pastes an image (an app holds a PNG on the clipboard, as a
  screenshot tool would), types a message, plays a short video (--fullscreen: full screen);
- follows links to the contacts, downloads a file there, and on to the settings;
- goes back three times to the inbox, forward once and back again.

Zembu (--build: the default backend; --other-build: a build of the other one too) and
chromium --app run the same script one after the other (interleaved, --runs rounds), each
with an empty profile, in a window of the same size (--size) on one Xvfb display, both as an
ordinary account as users run them (chromium with its own sandbox, WebKit's web process in
its bubblewrap sandbox). The benchmark prints:

- the PSS of each process (app / web / network / other: chromium's browser, renderer,
  network service and the rest) one second after the first load, at 20 s, at 5 minutes and at
  the end, the whole tree's, and the ratios to chromium; and each process's private memory
  (pages no other process maps), which other programs on the machine cannot lower as they
  lower PSS by sharing libraries;
- the median of the tree's 30 s samples over the second half of the session, and its ratio
  to chromium's: the figure the goal is held to, since one sample moves by a fifth (chromium's
  by half) with what the page is doing at that moment;
- the app process's PSS by mapping kind (SYSV shared memory, heap and anonymous memory,
  shared memory files, libraries, the GL driver, other files), and where its SYSV shared
  memory comes from: each segment's size, how many of that size, who made it, and how many
  processes attach it (the X server attaches the MIT-SHM image buffers that cairo draws
  through, and PSS splits their pages between the two);
- whether going back found the page as it was left (WebKit's and chromium's back-forward
  cache: the page is restored, with its draft), and the median time of a navigation and of
  going back, from the key to the page's `pageshow`; and the pastes the page did not get
  and the downloads that did not finish (counted; the session goes on).

The script goes on while the samples are taken; the round under way at the end finishes,
unmeasured.

  bench/session.py [--build build] [--other-build build-gtk4] [--minutes 10] [--runs 1]
                   [--size 1280x800] [--scale 1] [--fullscreen] [--no-chromium]
                   [--no-zembu] [--leak-check] [--also NAME=DIR]
                   [--variant NAME:VAR=VALUE[,VAR=VALUE]]

Needs build/zembu-bench (configure with -DZEMBU_BENCH=ON), chromium, Xvfb, dbus-daemon,
xdotool, xclip and GStreamer's vp8enc (the clip is made at start). Run by hand on a quiet
machine, best in a network namespace of its own (its origin's port is fixed, and X clients
find the display by an abstract socket, which is the namespace's): see /tmp/netns-run in the
tests' instructions. No test runs this."""

import argparse
import json
import os
import pathlib
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests"))
from startup import (CHROMIUM_FLAGS, KINDS, PORT, Account, foreign_sharers,  # noqa: E402
                     print_errors, released, stop, toolkit, tree)

PAGES = ROOT / "bench" / "session"
CLIPBOARD = ROOT / "tests" / "harness" / "clipboard.py"
URL = f"http://127.0.0.1:{PORT}/mail.html"
TIMEOUT = 30.0
SAMPLES = [("start", None), ("20 s", 20.0), ("5 min", 300.0)]  # and "end"
GOAL_TOTAL = 0.6  # Zembu's whole tree / chromium's at the end
GOAL_APP = 1.25  # the app process at the end / at start


class Server:
    """Serves bench/session/ (and the clip, and the file to download) on the benchmark's
    origin; the pages' POSTs to /event are what they tell."""

    def __init__(self, clip, download):
        self.events = []
        self.changed = threading.Condition()
        outer = self

        class Handler(SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                extra = {"/clip.webm": (clip, "video/webm"),
                         "/files/contacts.csv": (download, "text/csv")}
                if self.path == "/":
                    self.send_response(302)
                    self.send_header("Location", "/mail.html")
                    self.end_headers()
                elif self.path in extra:
                    path, kind = extra[self.path]
                    body = path.read_bytes()
                    self.send_response(200)
                    self.send_header("Content-Type", kind)
                    self.send_header("Content-Length", str(len(body)))
                    if kind == "text/csv":
                        self.send_header("Content-Disposition",
                                         'attachment; filename="contacts.csv"')
                    self.end_headers()
                    self.wfile.write(body)
                else:
                    super().do_GET()

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.send_response(204)
                self.end_headers()
                with outer.changed:
                    outer.events.append((time.monotonic(), json.loads(body or b"{}")))
                    outer.changed.notify_all()

        handler = lambda *a: Handler(*a, directory=str(PAGES))  # noqa: E731
        self.httpd = ThreadingHTTPServer(("127.0.0.1", PORT), handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def mark(self):
        with self.changed:
            return len(self.events)

    def wait(self, since, kind, page=None, timeout=TIMEOUT):
        """The first event of `kind` (of `page`) told after mark `since`: (when, event)."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for at, event in self.events[since:]:
                    if event.get("kind") == kind and page in (None, event.get("page")):
                        return at, event
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no {kind!r} from {page or 'a page'} in {timeout:.0f}s")
                self.changed.wait(left)


class Display:
    """An Xvfb display on a free number of its own, above the low numbers that other X servers
    of the machine (each test run's in its own network namespace) take and whose sockets in
    /tmp/.X11-unix they replace: WebKit's sandbox reaches the display by that socket."""

    def __init__(self, size="1920x1200x24"):
        for number in random.sample(range(200, 1000), 50):
            if pathlib.Path(f"/tmp/.X{number}-lock").exists():
                continue
            read, write = os.pipe()
            self.proc = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(write), "-screen", "0", size,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write)
            with os.fdopen(read) as f:
                if f.readline().strip() == str(number):
                    self.display = f":{number}"
                    return
            self.proc.wait()
        raise RuntimeError("Xvfb did not start")

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def png(width, height):
    """A screenshot-like PNG: bands of colour with noise, which compresses as a photo does."""
    rows = bytearray()
    seed = 12345
    for y in range(height):
        rows.append(0)
        for x in range(width):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            n = seed >> 26
            rows += bytes(((x // 7 + n) & 255, (y // 5 + n) & 255, ((x + y) // 9) & 255))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6))
            + chunk(b"IEND", b""))


def make_clip(path):
    """A 6 s VP8 clip, 640x360 at 30 frames a second, which both engines play."""
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=180", "pattern=ball", "!",
                    "video/x-raw,width=640,height=360,framerate=30/1", "!", "vp8enc",
                    "deadline=1", "!", "webmmux", "!", "filesink", f"location={path}"],
                   check=True, timeout=120, stdout=subprocess.DEVNULL)


# What each process of a tree is, for both programs: the app (Zembu's app process, chromium's
# browser), the web process (chromium's renderers), the network process (chromium's network
# service) and the others (WebKit's sandbox helpers, chromium's zygotes, GPU process and
# other utilities).
def side(pid, root):
    try:
        argv = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").split()
        comm = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return None
    if pid == root:
        return "app"
    if comm.startswith("WebKitWebProces") or b"--type=renderer" in argv:
        return "web"
    if comm.startswith("WebKitNetworkPr") or any(b"NetworkService" in a for a in argv):
        return "network"
    return "other"


SIDES = ("app", "web", "network", "other")


def rollup(pid, fields):
    """The sum of these fields of /proc/PID/smaps_rollup, in MiB."""
    try:
        text = pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return 0.0
    return sum(int(line.split()[1]) for line in text.splitlines()
               if line.split(":")[0] in fields) / 1024


def by_side(root, fields):
    found = dict.fromkeys(SIDES, 0.0)
    for pid in tree(root):
        who = side(pid, root)
        if who:
            found[who] += rollup(pid, fields)
    return found


GL = dict(KINDS)["GL driver"]


def mapping_kind(path):
    """The kind of one mapping of the app process, by what it maps."""
    name = path.rsplit("/", 1)[-1]
    if path.startswith("/SYSV"):
        return "SYSV shm"
    if path == "[heap]" or not path or path.startswith("[anon"):
        return "heap and anonymous"
    if path.startswith("[stack"):
        return "stack"
    if path.startswith(("/memfd:", "/dev/shm/")):
        return "shared memory files"
    if path.startswith("/dev/dri") or any(p in name for p in GL):
        return "GL"
    if ".so" in name:
        return "libraries"
    return "other files" if path.startswith("/") else path


def app_detail(pid):
    """The app process's PSS by mapping kind, and its SYSV segments: (kinds, segments) where
    segments maps shmid to [size, PSS in MiB, creator, attached]."""
    kinds, segments, current, shmid = {}, {}, "", None
    try:
        text = pathlib.Path(f"/proc/{pid}/smaps").read_text()
        table = pathlib.Path("/proc/sysvipc/shm").read_text().splitlines()
    except OSError:
        return kinds, segments
    shm = {}
    for line in table[1:]:
        f = line.split()  # key shmid perms size cpid lpid nattch ...
        shm[int(f[1])] = (int(f[3]), int(f[4]), int(f[6]))
    for line in text.splitlines():
        head = line.split(None, 1)[0]
        if not head.endswith(":"):
            fields = line.split(None, 5)
            path = fields[5].strip() if len(fields) > 5 else ""
            current = mapping_kind(path)
            shmid = int(fields[4]) if current == "SYSV shm" else None
        elif head == "Pss:":
            mib = int(line.split()[1]) / 1024
            kinds[current] = kinds.get(current, 0.0) + mib
            if shmid is not None:
                size, cpid, attached = shm.get(shmid, (0, 0, 0))
                who = "app" if cpid == pid else comm(cpid)
                segment = segments.setdefault(shmid, [size, 0.0, who, attached])
                segment[1] += mib
    return kinds, segments


def comm(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return f"pid {pid} (gone)"


def sample(root):
    sides = by_side(root, ("Pss",))
    kinds, segments = app_detail(root)
    return {"sides": sides, "total": sum(sides.values()), "kinds": kinds, "segments": segments,
            "private": by_side(root, ("Private_Clean", "Private_Dirty")), "at": time.monotonic()}


class Sampler:
    """Samples the tree at each time of SAMPLES after the first load (and at the end), and
    its total PSS every 30 s, while the script goes on."""

    def __init__(self, root, loaded, seconds):
        self.root, self.loaded, self.seconds = root, loaded, seconds
        self.samples, self.curve = {}, []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        times = dict((float(t), None) for t in range(30, int(self.seconds), 30))
        times.update((1.0 if at is None else at, label) for label, at in SAMPLES
                     if at is None or at < self.seconds)
        times[float(self.seconds)] = "end"
        times = sorted(times.items())
        for at, label in times:
            if self.done.wait(max(0.0, self.loaded + at - time.monotonic())):
                return
            s = sample(self.root)
            self.curve.append((at, s["total"], s["sides"]["app"]))
            if label:
                self.samples[label] = s
        self.done.set()

    def finish(self):
        self.thread.join()


class Session:
    """The script, played on one program's window."""

    def __init__(self, server, display, pid, downloads, fullscreen):
        self.server, self.display, self.pid = server, display, pid
        self.downloads, self.fullscreen = downloads, fullscreen
        self.navigations, self.backs, self.restored, self.reloaded = [], [], 0, 0
        self.drafts_kept = self.drafts_lost = 0
        self.rounds = self.paste_failures = self.download_failures = 0
        self.window = self.find_window()
        self.x, self.y, self.width, self.height = self.geometry()

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env={"DISPLAY": self.display},
                              capture_output=True, text=True, timeout=60).stdout

    def find_window(self):
        """The program's largest visible window (chromium maps small helper windows too)."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            best = None
            for win in self.xdo("search", "--onlyvisible", "--pid", str(self.pid), "--name",
                                ".+").split():
                out = self.xdo("getwindowgeometry", "--shell", win)
                values = dict(line.split("=", 1) for line in out.split() if "=" in line)
                area = int(values.get("WIDTH", 0)) * int(values.get("HEIGHT", 0))
                if area > 10000 and (best is None or area > best[0]):
                    best = (area, win)
            if best:
                return best[1]
            time.sleep(0.2)
        raise TimeoutError("no window")

    def geometry(self):
        out = self.xdo("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def resize(self, width, height):
        self.xdo("windowmove", "--sync", self.window, "0", "0")
        self.xdo("windowsize", "--sync", self.window, str(width), str(height))
        time.sleep(0.5)
        self.x, self.y, self.width, self.height = self.geometry()

    def key(self, *keys, pause=0.15):
        self.xdo("windowfocus", "--sync", self.window)
        for k in keys:
            self.xdo("key", "--clearmodifiers", k)
            time.sleep(pause)

    def type(self, text):
        self.xdo("windowfocus", "--sync", self.window)
        self.xdo("type", "--delay", "25", text)

    def wheel(self, fx, fy, button, clicks):
        self.xdo("mousemove", "--sync", str(self.x + int(self.width * fx)),
                 str(self.y + int(self.height * fy)))
        for _ in range(clicks):
            self.xdo("click", str(button))
            time.sleep(0.03)

    def go(self, keys, page, into):
        """Presses `keys` and waits for `page` to be shown; keeps the time in `into`."""
        mark, start = self.server.mark(), time.monotonic()
        self.key(keys, pause=0)
        at, event = self.server.wait(mark, "shown", page)
        into.append(at - start)
        return event

    def back(self, page):
        event = self.go("alt+Left", page, self.backs)
        if event.get("restored"):
            self.restored += 1
        else:
            self.reloaded += 1
        return event

    def round(self):
        n = self.rounds
        # The inbox: a new message in the textarea, a reply in the editable area.
        self.key("F2", "ctrl+a")
        self.type(f"Hello team, round {n}: the quarterly invoice is attached. Could you check "
                  "the totals against the budget before Friday? Thanks, and see you at the "
                  "offsite next week.")
        self.key("F4", "ctrl+a")
        self.type(f"Thanks for the notes ({n}). I moved the review to Thursday")
        self.key("Return")
        self.type("and put the travel plan in the shared folder.")
        # The long list, down and up.
        self.wheel(0.22, 0.6, 5, 60)
        self.wheel(0.22, 0.6, 4, 60)
        # Find.
        self.key("ctrl+f")
        self.type("offsite")
        self.key("Return", "Return", "Return", "ctrl+g", "Escape", pause=0.4)
        # Zoom to 300 %, scroll there, and back to 100 %.
        self.key(*["ctrl+plus"] * 7, pause=0.4)
        self.wheel(0.22, 0.6, 5, 15)
        self.wheel(0.22, 0.6, 4, 15)
        self.key(*["ctrl+minus"] * 7, pause=0.4)
        self.key("ctrl+0")
        # The chat: a pasted image, a message, the clip.
        self.go("shift+F9", "Chat", self.navigations)
        self.key("F4")
        mark = self.server.mark()
        for _ in range(3):
            self.key("F4", "ctrl+v")
            try:
                self.server.wait(mark, "pasted", "Chat", timeout=10)
                break
            except TimeoutError:  # counted, and pasted again
                self.paste_failures += 1
        self.type(f"Here is the screenshot of round {n}")
        self.key("Return")
        mark = self.server.mark()
        self.key("shift+F8" if self.fullscreen else "F8", pause=0.5)
        if self.fullscreen:
            self.key("F8")
        self.server.wait(mark, "played", "Chat")
        # The contacts, a download, the settings.
        self.go("shift+F9", "Contacts", self.navigations)
        files = len(list(self.downloads.iterdir()))
        self.key("F9")
        try:
            self.wait_download(files + 1)
        except TimeoutError:  # chromium holds a site's later downloads for a permission
            self.download_failures += 1
        self.go("shift+F9", "Settings", self.navigations)
        # Back to the inbox, forward and back.
        self.back("Contacts")
        self.back("Chat")
        event = self.back("Inbox")
        if f"round {n}:" in event.get("draft", ""):
            self.drafts_kept += 1
        else:
            self.drafts_lost += 1
        self.go("alt+Right", "Chat", self.navigations)
        self.back("Inbox")
        self.rounds += 1

    def wait_download(self, count):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            done = [f for f in self.downloads.iterdir()
                    if not f.name.endswith((".crdownload", ".part", ".wkdownload"))
                    and not f.name.startswith(".")]
            if len(done) >= count:
                return
            time.sleep(0.2)
        raise TimeoutError("the download did not finish")


def leaks(text):
    """LeakSanitizer's report in a program's standard error: its summary and, for each leak of
    the program's own code (a frame in src/), the leak's first line and that frame."""
    lines = text.splitlines()
    found = [line for line in lines if line.startswith("SUMMARY: AddressSanitizer")]
    for i, line in enumerate(lines):
        if line.startswith(("Direct leak", "Indirect leak")):
            frames = []
            for frame in lines[i + 1:]:
                if not frame.strip().startswith("#"):
                    break
                frames.append(frame.strip())
            ours = [f for f in frames if " ./src/" in f or " src/" in f]
            if ours:
                found.append(f"{line} ... {ours[0]}")
    return found


def one_session(name, argv, env, server, display, downloads, seconds, fullscreen, size, ours,
                leak_check=False):
    errors = tempfile.TemporaryFile()
    mark = server.mark()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=errors, start_new_session=True)
    try:
        loaded, _ = server.wait(mark, "shown", "Inbox", timeout=60)
        sampler = Sampler(proc.pid, loaded, seconds)
        session = Session(server, display, proc.pid, downloads, fullscreen)
        session.resize(*size)
        # The round under way when the end is sampled ends.
        while not sampler.done.is_set() and sampler.thread.is_alive():
            session.round()
        sampler.finish()
        if leak_check:  # Quit as the user does, so that the leak checker reports at exit.
            session.key("ctrl+q", pause=0)
            proc.wait(120)
            errors.seek(0)
            leaked = leaks(errors.read().decode(errors="replace"))
        result = {"samples": sampler.samples, "curve": sampler.curve, "rounds": session.rounds,
                  "paste failures": session.paste_failures,
                  "download failures": session.download_failures,
                  "navigations": session.navigations, "backs": session.backs,
                  "restored": session.restored, "reloaded": session.reloaded,
                  "drafts": (session.drafts_kept, session.drafts_lost),
                  "foreign": foreign_sharers(proc.pid, ours), "window": (session.width,
                                                                         session.height)}
        if leak_check:
            result["leaks"] = leaked
        return result
    except Exception:
        print_errors(name, errors)
        raise
    finally:
        stop(proc)
        errors.close()


def median(values):
    values = list(values)
    return statistics.median(values) if values else float("nan")


def print_run(name, r):
    s = r["samples"]
    ms = lambda values: f"{median(values) * 1000:.0f} ms"  # noqa: E731
    flag = (f"   ({r['foreign']} other processes mapped WebKit or LLVM: PSS low)"
            if r["foreign"] and not name.startswith("chromium") else "")
    print(f"\n{name}: {r['rounds']} rounds, window {r['window'][0]}x{r['window'][1]}; "
          f"navigation {ms(r['navigations'])}, back {ms(r['backs'])}; going back restored the "
          f"page {r['restored']} times, loaded it again {r['reloaded']} times; the inbox's draft "
          f"kept {r['drafts'][0]} times, lost {r['drafts'][1]}; pastes the page did not get "
          f"within 10 s: {r['paste failures']}; downloads that did not finish within 30 s: "
          f"{r['download failures']}{flag}")
    print(f"  {'PSS, MiB':10}" + "".join(f"{w:>10}" for w in SIDES) + f"{'total':>10}")
    for label, row in s.items():
        print(f"  {label:10}" + "".join(f"{row['sides'][w]:10.1f}" for w in SIDES)
              + f"{row['total']:10.1f}")
    print(f"  {'private':10}" + "".join(f"{w:>10}" for w in SIDES)
          + "   (pages of one process alone, MiB: what other programs cannot share)")
    for label, row in s.items():
        print(f"  {label:10}" + "".join(f"{row['private'][w]:10.1f}" for w in SIDES)
              + f"{sum(row['private'].values()):10.1f}")
    print("  total every 30 s (app): " + ", ".join(f"{at:.0f} s {total:.0f} ({app:.0f})"
                                                   for at, total, app in r["curve"]))
    if name.startswith("chromium"):
        return
    if "leaks" in r:
        print("  LeakSanitizer at exit: " + ("\n    ".join([""] + r["leaks"]) if r["leaks"]
                                              else "no report (is the build a sanitizer build?)"))
    for label in ("start", "end"):
        if label not in s:
            continue
        kinds = sorted(s[label]["kinds"].items(), key=lambda kv: -kv[1])
        print(f"  the app process at {label} by mapping kind (MiB): "
              + ", ".join(f"{k} {v:.1f}" for k, v in kinds if v >= 0.05))
        segments = s[label]["segments"].values()
        groups = {}
        for size, mib, who, attached in segments:
            g = groups.setdefault((size, who, attached), [0, 0.0])
            g[0] += 1
            g[1] += mib
        print(f"  its SYSV shared memory at {label}: {len(segments)} segments, "
              f"{sum(size for size, *_ in segments) / 2**20:.1f} MiB, PSS "
              f"{sum(m for _, m, *_ in segments):.1f} MiB"
              + "".join(f"\n    {count} x {size / 2**20:.2f} MiB ({size // 4} pixels of 4 bytes),"
                        f" made by {who}, attached by {attached}: PSS {mib:.1f} MiB"
                        for (size, who, attached), (count, mib) in sorted(
                            groups.items(), key=lambda kv: -kv[1][1])))


def report(results, minutes):
    print(f"\nmedians over {len(next(iter(results.values())))} runs of {minutes:g} minutes, "
          "PSS in MiB by process, and the ratio of each to chromium's")
    chromium = results.get("chromium --app")
    labels = [label for label in ("start", "20 s", "5 min", "end")
              if all(label in r["samples"] for rs in results.values() for r in rs)]
    for label in labels:
        print(f"\n  at {label:6}" + "".join(f"{w:>16}" for w in SIDES) + f"{'total':>16}")
        ref = {w: median(r["samples"][label]["sides"][w] for r in chromium) for w in SIDES} \
            if chromium else None
        ref_total = median(r["samples"][label]["total"] for r in chromium) if chromium else None
        for name, rs in results.items():
            cells = ""
            for w in SIDES:
                v = median(r["samples"][label]["sides"][w] for r in rs)
                cells += f"{v:9.1f}" + (f" ({v / ref[w]:.2f})" if ref and ref[w] else " " * 7)
            total = median(r["samples"][label]["total"] for r in rs)
            cells += f"{total:9.1f}" + (f" ({total / ref_total:.2f})" if ref_total else "")
            print(f"  {name[:30]:30}" + cells)
    # One sample swings by a fifth with what the page is doing at that moment (the inbox's
    # 3000 messages or the chat's images and video), chromium's by half (which renderers are
    # alive): the median of the 30 s samples of the second half is the figure to compare.
    half = minutes * 60 / 2

    def late(r, column):
        return median(point[column] for point in r["curve"] if point[0] >= half)
    print(f"\n  second half ({half / 60:g} min to the end), the median of the 30 s samples: "
          "total (app)")
    ref_late = median(late(r, 1) for r in chromium) if chromium else None
    for name, rs in results.items():
        total = median(late(r, 1) for r in rs)
        print(f"  {name[:30]:30}{total:9.1f}" + (f" ({total / ref_late:.2f})" if ref_late else "")
              + f"   app {median(late(r, 2) for r in rs):.1f}")
    default = next(iter(results))
    if default.startswith("chromium"):
        return
    rs = results[default]
    app_growth = median(r["samples"]["end"]["sides"]["app"] / r["samples"]["start"]["sides"]["app"]
                        for r in rs)
    line = f"\n  goals for {default}: the app process at the end / at start {app_growth:.2f} " \
           f"(<= {GOAL_APP}: {'met' if app_growth <= GOAL_APP else 'not met'})"
    if chromium:
        ratio = median(late(r, 1) for r in rs) / ref_late
        line += f"; the tree over the second half / chromium's {ratio:.2f} " \
                f"(<= {GOAL_TOTAL}: {'met' if ratio <= GOAL_TOTAL else 'not met'})"
    print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--other-build", metavar="DIR",
                        help="a build folder of the other backend, also run in every round")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=DIR",
                        help="also run the zembu-bench of this build folder, e.g. one of "
                             "another commit (repeatable)")
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--size", default="1280x800", help="the window's size in pixels")
    parser.add_argument("--scale", type=int, default=1,
                        help="the display's scale (GDK_SCALE, chromium's device scale factor)")
    parser.add_argument("--fullscreen", action="store_true",
                        help="play the video full screen")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--no-zembu", action="store_true",
                        help="leave out --build's Zembu (run the others)")
    parser.add_argument("--leak-check", action="store_true",
                        help="end each Zembu session with Ctrl+Q and print what LeakSanitizer "
                             "reports at exit (for a build with -DZEMBU_SANITIZE=ON)")
    parser.add_argument("--variant", action="append", default=[],
                        metavar="NAME:VAR=VALUE[,VAR=VALUE]",
                        help="also run Zembu with these environment variables set (repeatable)")
    args = parser.parse_args()
    size = tuple(int(v) for v in args.size.split("x"))
    zembu = pathlib.Path(args.build).resolve() / "zembu-bench"
    chromium = shutil.which("chromium")
    if not zembu.exists() or (not chromium and not args.no_chromium):
        sys.exit(f"session: needs {zembu} (-DZEMBU_BENCH=ON) and chromium")
    programs = {} if args.no_zembu else {f"zembu, {toolkit(zembu)}": (zembu, {})}
    for given in args.variant:
        label, _, assignments = given.partition(":")
        programs[f"zembu, {toolkit(zembu)}, {label}"] = (
            zembu, dict(a.partition("=")[::2] for a in assignments.split(",")))
    if args.other_build:
        other = pathlib.Path(args.other_build).resolve() / "zembu-bench"
        if not other.exists():
            sys.exit(f"session: needs {other} (-DZEMBU_BENCH=ON)")
        programs[f"zembu, {toolkit(other)}"] = (other, {})
    for given in args.also:
        label, _, folder = given.partition("=")
        program = pathlib.Path(folder).resolve() / "zembu-bench"
        if not program.exists():
            sys.exit(f"session: needs {program} (-DZEMBU_BENCH=ON)")
        programs[f"zembu, {toolkit(program)}, {label}"] = (program, {})
    if not args.no_chromium:
        programs["chromium --app"] = (chromium, {})
    scale = {"GDK_SCALE": str(args.scale)} if args.scale != 1 else {}

    work = tempfile.TemporaryDirectory(prefix="zembu-bench-session-")
    folder = pathlib.Path(work.name)
    clip, image, download = folder / "clip.webm", folder / "screenshot.png", folder / "contacts.csv"
    make_clip(clip)
    image.write_bytes(png(1600, 1000))
    download.write_text("".join(f"Person {i},person{i}@example.com,+1 555 {i:04d}\n"
                                for i in range(6000)))
    server = Server(clip, download)
    xvfb, account = Display(), Account()
    display = xvfb.display
    holder = subprocess.Popen(["/usr/bin/python3", str(CLIPBOARD), f"image/png={image}"],
                              env=dict(os.environ, DISPLAY=display, GDK_BACKEND="x11",
                                       NO_AT_BRIDGE="1"),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if holder.stdout.readline().strip() != "ready" or "image/png" not in subprocess.run(
            ["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], capture_output=True,
            text=True, env={"DISPLAY": display}, timeout=20).stdout:
        sys.exit("session: the clipboard's owner did not start")
    print(f"{args.minutes:g} minutes a run, window {size[0]}x{size[1]}, scale {args.scale}"
          f"{', the video full screen' if args.fullscreen else ''}; pasting a 1600x1000 PNG of "
          f"{image.stat().st_size // 1024} KiB", flush=True)
    results = {name: [] for name in programs}
    try:
        for run in range(args.runs):
            for name, (program, extra) in programs.items():
                with account.home() as home:
                    if program == chromium:
                        argv = [chromium, f"--app={URL}", f"--user-data-dir={home}/profile",
                                f"--force-device-scale-factor={args.scale}", *CHROMIUM_FLAGS,
                                # Its check of a download asks Google's servers first, and
                                # waits for ever where there is no way out (Zembu has none).
                                "--safebrowsing-disable-download-protection"]
                    else:
                        argv = [str(program)]
                    env = account.environment(display, home, {**scale, **extra})
                    if args.leak_check and program != chromium:
                        env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0"
                    r = one_session(name, account.command(argv), env, server, display,
                                    pathlib.Path(home) / "Downloads", args.minutes * 60,
                                    args.fullscreen, size, [xvfb.proc.pid, holder.pid],
                                    args.leak_check and program != chromium)
                    results[name].append(r)
                    print_run(f"{name}, run {run + 1}", r)
                    sys.stdout.flush()
                if program != chromium:
                    released(account)
        report(results, args.minutes)
    finally:
        holder.kill()
        holder.wait()
        server.httpd.shutdown()
        account.close()
        xvfb.close()
        work.cleanup()


if __name__ == "__main__":
    main()
