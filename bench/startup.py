#!/usr/bin/python3
"""Start-up benchmark: Zembu against Debian's chromium --app, for the same local pages.

For each page and each run, Zembu, Zembu as built in --other-build (when given) and chromium
are started one after the other (interleaved) with an empty profile each, and the benchmark
measures:

- the time from spawning the program to the page's load event (the page POSTs to this
  script's server on `load`; the demo site's home page does so after the next two frames);
- one second later, the PSS of the whole process tree (the program and every process it
  started, the web process inside its bwrap sandbox included, from /proc/PID/smaps_rollup),
  and that PSS split by process (the app, the web process, the network process, the sandbox
  helpers; for chromium the browser and each --type of child);
- for Zembu, where its time goes: the marks that zembu-bench (the benchmark build, which
  alone prints them) writes on standard error at process start, GTK ready, window shown,
  web process up (first load started), the first response committed, the first frame after
  it, and the load event; and, from /proc, when WebKit started its bubblewrap sandbox, its
  network process and its web process (inside the sandbox);
- the CPU time each process had used by the load event, against the time it took;
- the PSS of Zembu's app, web and network processes by what the memory holds: WebKitGTK's
  libraries, the GL driver WebKit opens, the speech voices WebKitGTK links, other libraries
  and files, and the process's own memory (heap, stacks, anonymous mappings).

After the last run of each page, both programs stay on the page for --idle seconds: the CPU
time the whole tree uses then, and its wake-ups (context switches of every thread). On the
hello and demo pages nothing moves, and a still page must cost close to nothing; the page
"moving" (not run by default) shows a turning spinner, what a frame costs.

Then what animation costs, side by side: Zembu as built in --build (the default toolkit),
Zembu as built in --other-build (a build folder of the other toolkit, when given) and
chromium each show a page with a CSS spinner (bench/moving.html) and one that draws a canvas
in every requestAnimationFrame (bench/canvas.html), and the CPU time of the whole tree over
--animation seconds after the load is that program's share of a core, split by process;
the X server's CPU time meanwhile is printed beside it (GTK 3 leaves some of its drawing to
the X server, which a share of the program's processes alone would not count); --animation-runs
rounds (interleaved), medians, and the ratios to chromium, without and with the X server.

It prints every run, then the medians and the ratios Zembu / chromium. A run during which
other processes mapped WebKitGTK's libraries or LLVM (other WebKit programs, another X
server) is flagged: PSS divides the pages of the libraries they share with Zembu's
processes, so Zembu's PSS then reads lower than it is alone.

On the benchmark's own pages (hello, moving, canvas) the floor runs in every round too:
zembu-floor of each build folder (bench/startup_floor.cpp: a window, a web view and the
load, nothing else, of the build's toolkit), as floor-gtk3 or floor-gtk4, with the ratios of
Zembu to it: how far Zembu is from what WebKitGTK itself needs.

  bench/startup.py [--build build] [--runs 7] [--pages hello,demo] [--idle 60]
                   [--other-build build-gtk4] [--animation 10] [--animation-runs 3]

Needs build/zembu-bench and build/zembu-floor (configure with -DZEMBU_BENCH=ON), chromium, Xvfb and dbus-daemon.
Run by hand on a quiet machine; no test runs this."""

import argparse
import functools
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))  # the tests' harness package
from harness.polkit import as_user, user  # noqa: E402
from harness.session import Xvfb  # noqa: E402

FILES = {"hello": ROOT / "bench" / "startup.html", "moving": ROOT / "bench" / "moving.html",
         "canvas": ROOT / "bench" / "canvas.html"}
DEMO = ROOT / "demo"
PAGES = {"hello": "a hello page (bench/startup.html)", "demo": "the demo site's home page",
         "moving": "a page with a turning spinner (bench/moving.html)",
         "canvas": "a canvas drawn in every animation frame (bench/canvas.html)"}
# The animated pages, measured side by side for what animation costs.
ANIMATED = {"moving": "CSS spinner", "canvas": "canvas, rAF"}
PORT = 27312  # zembu-bench's web origin is http://127.0.0.1:27312/
URL = f"http://127.0.0.1:{PORT}/"
# chromium as users run it: with its own sandbox (it runs as the ordinary account below, as
# both programs do), without a GPU like Zembu here, and without the services a fresh profile
# would start in the background (first-run dialogs, component updates, sync).
CHROMIUM_FLAGS = ["--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync"]
SETTLE = 1.0  # seconds after load before memory is read
TIMEOUT = 60.0
MARKS = [("process", "process start"), ("gtk", "GTK ready"), ("shown", "window shown"),
         ("web", "web process up"), ("commit", "first response"),
         ("paint", "first paint"), ("load", "load event")]
# Marks read from /proc rather than written by the app: when WebKit's helpers started.
STARTS = [("sandbox", "bwrap"), ("network-started", "network"), ("web-started", "web")]
MARKS += [("sandbox", "sandbox started"), ("network-started", "network process started"),
          ("web-started", "web process started")]
TICK = os.sysconf("SC_CLK_TCK")
APP_ID = "app.zembu.desktop"  # Zembu's name on the session bus: one instance at a time
GOAL = (0.6, 0.5)  # Zembu / chromium: time to load, PSS of the tree


class OwnXvfb(Xvfb):
    """An X server on a display number of its own. The sandboxed web process reaches the X
    server through its socket file in /tmp/.X11-unix, which every network namespace shares:
    X servers that other runs start in namespaces of their own on the first free number (:0)
    replace that file, and WebKit's web process then fails to open the display."""

    def __init__(self, size="1920x1200x24"):
        for number in range(300 + os.getpid() % 500, 1300):
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and \
                    not os.path.exists(f"/tmp/.X{number}-lock"):
                break
        self.display = f":{number}"
        self.proc = subprocess.Popen(["Xvfb", self.display, "-screen", "0", size, "-nolisten",
                                      "tcp", "-noreset"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)


class Account:
    """The ordinary account both programs run as, as users run them (harness/polkit.py makes
    it once): chromium then runs with its own sandbox, which it refuses to run as root, and
    WebKit's web process in its bubblewrap sandbox. It has a session bus of its own (a bus
    admits only its owner) and each run a fresh home it owns."""

    def __init__(self):
        self.uid, self.gid = user()
        self.runtime = self.folder("zembu-bench-run-")
        self.bus = subprocess.Popen(
            as_user(["dbus-daemon", "--session", "--nofork", "--print-address=1"]),
            env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime.name), stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        self.bus_address = self.bus.stdout.readline().strip()
        if not self.bus_address:
            self.bus.kill()
            raise RuntimeError("dbus-daemon did not start")

    def folder(self, prefix):
        """A temporary folder the account owns (removed by the returned object's cleanup)."""
        made = tempfile.TemporaryDirectory(prefix=prefix)
        os.chown(made.name, self.uid, self.gid)
        return made

    def home(self):
        home = self.folder("zembu-bench-")
        for sub in ("data", "cache", "config", "Downloads"):
            os.mkdir(f"{home.name}/{sub}")
            os.chown(f"{home.name}/{sub}", self.uid, self.gid)
        return home

    def environment(self, display, home, extra=None):
        return dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                    HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                    XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=self.runtime.name,
                    GDK_BACKEND="x11", NO_AT_BRIDGE="1", **(extra or {}))

    def command(self, argv):
        return as_user(argv)

    def close(self):
        self.bus.terminate()
        self.bus.wait(10)
        self.runtime.cleanup()


class Server:
    """Serves the page of the moment on the benchmark's origin; a POST means `load`."""

    def __init__(self):
        self.loaded = threading.Event()
        self.loaded_at = 0.0
        self.page = "hello"
        outer = self

        class Handler(SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

            def do_GET(self):
                if outer.page == "demo":
                    return super().do_GET()
                body = FILES[outer.page].read_bytes() if self.path == "/" else b""
                self.send_response(200 if body else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if not outer.loaded.is_set():
                    outer.loaded_at = time.monotonic()
                    outer.loaded.set()
                self.send_response(204)
                self.end_headers()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", PORT),
                                         functools.partial(Handler, directory=str(DEMO)))
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


def stat_fields(text):
    """The fields of a /proc/PID/stat after the command name: [0] is the state."""
    return text[text.rindex(")") + 2:].split()


def tree(root):
    """The pids of `root` and all its descendants."""
    children = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        ppid = int(stat_fields(text)[1])
        children.setdefault(ppid, []).append(int(stat.parent.name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def role(pid, root):
    """What a process of the tree is: the app, WebKit's web or network process, a sandbox
    helper; for chromium the browser or the --type of the child."""
    try:
        # chromium rewrites its children's command lines into one string.
        argv = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").split()
        comm = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "gone"
    for arg in argv:
        if arg.startswith(b"--type="):
            return arg[len(b"--type="):].decode()
    if pid == root:
        return "app" if comm.startswith("zembu") else "browser"
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    return comm


def by_role(root, file, value, merge=lambda a, b: a + b):
    """`value` of the text of /proc/PID/`file` for each process of the tree, merged by role."""
    found = {}
    for pid in tree(root):
        try:
            text = pathlib.Path(f"/proc/{pid}/{file}").read_text()
        except OSError:
            continue
        name, v = role(pid, root), value(text)
        found[name] = merge(found[name], v) if name in found else v
    return found


def pss_by_role(root):
    return by_role(root, "smaps_rollup", lambda text: sum(
        int(line.split()[1]) for line in text.splitlines() if line.startswith("Pss:")) / 1024)


# What a mapping of a Zembu process holds, by the file it maps: WebKitGTK's own libraries,
# the GL driver that WebKit opens in each of its processes (Mesa's with LLVM, its JIT), the
# speech voices WebKitGTK links in, other libraries, other files (fonts, caches, data), and
# memory of the process's own (heap, stacks, anonymous and shared-memory mappings).
WEBKIT_LIBRARIES = ("libwebkitgtk-", "libjavascriptcoregtk-")
KINDS = [("WebKit", WEBKIT_LIBRARIES),
         ("GL driver", ("_dri.so", "libLLVM", "libz3.", "libglapi", "libgbm", "libEGL", "libGL",
                        "libdrm", "libsensors", "libxshmfence", "libepoxy")),
         ("speech voices", ("libflite",))]


def kind(path):
    name = path.rsplit("/", 1)[-1]
    if not path.startswith("/") or path.startswith(("/dev/", "/memfd:", "/SYSV")):
        return "own memory"
    for label, prefixes in KINDS:
        if any(p in name for p in prefixes):
            return label
    return "other libraries" if ".so" in name else "other files"


def pss_by_kind(pid):
    """PSS in MiB of one process by what its mappings hold (see KINDS)."""
    found, current = {}, "own memory"
    try:
        text = pathlib.Path(f"/proc/{pid}/smaps").read_text()
    except OSError:
        return found
    for line in text.splitlines():
        head = line.split(None, 1)[0]
        if not head.endswith(":"):  # a mapping's line: address range, perms, ..., path
            fields = line.split(None, 5)
            current = kind(fields[5].strip() if len(fields) > 5 else "")
        elif head == "Pss:":
            found[current] = found.get(current, 0) + int(line.split()[1]) / 1024
    return found


def cpu_by_role(root):
    """CPU milliseconds each role of the tree has used so far (children it reaped included)."""
    # utime, stime, cutime, cstime
    return by_role(root, "stat",
                   lambda text: sum(int(f) for f in stat_fields(text)[11:15]) * 1000 / TICK)


def process_starts(root, spawned):
    """When each role of the tree was started, in ms after `spawned` (time.monotonic()),
    from /proc (to the kernel's clock tick): the earliest process of each role."""
    offset = time.clock_gettime(time.CLOCK_BOOTTIME) - time.monotonic()
    return by_role(root, "stat",
                   lambda text: (int(stat_fields(text)[19]) / TICK - offset - spawned) * 1000,
                   merge=min)


SHARED_LIBRARIES = (*WEBKIT_LIBRARIES, "libLLVM")


def foreign_sharers(root, ours):
    """How many processes outside the tree and outside `ours` (the benchmark's X server) map
    WebKitGTK's libraries or LLVM: PSS divides the pages they share with Zembu's processes,
    so Zembu's PSS reads lower while they run (other WebKit programs, another X server)."""
    mine = set(tree(root)) | set(ours)
    count = 0
    for maps in pathlib.Path("/proc").glob("[0-9]*/maps"):
        if int(maps.parent.name) in mine:
            continue
        try:
            text = maps.read_text()
        except OSError:
            continue
        if any(name in text for name in SHARED_LIBRARIES):
            count += 1
    return count


def activity(root):
    """(pid, tid) -> (CPU ticks, context switches) for every thread of the tree."""
    found = {}
    for pid in tree(root):
        for task in pathlib.Path(f"/proc/{pid}/task").glob("*"):
            try:
                stat = (task / "stat").read_text()
                status = (task / "status").read_text()
            except OSError:
                continue
            fields = stat_fields(stat)
            ticks = int(fields[11]) + int(fields[12])  # utime + stime
            switches = sum(int(line.split()[1]) for line in status.splitlines()
                           if "ctxt_switches:" in line)
            found[(pid, task.name)] = (ticks, switches)
    return found


def idle(root, seconds):
    """CPU seconds and wake-ups of the whole tree over `seconds` of a still page."""
    before = activity(root)
    time.sleep(seconds)
    after = activity(root)
    cpu = wakeups = 0
    for key, (ticks, switches) in after.items():
        ticks0, switches0 = before.get(key, (0, 0))
        cpu += ticks - ticks0
        wakeups += switches - switches0
    return cpu / TICK, wakeups


def read_marks(stream, marks, lines):
    for line in stream:
        lines.append(line)
        del lines[:-20]
        parts = line.split()
        if len(parts) == 3 and parts[0] == "zembu-mark":
            marks.setdefault(parts[1], float(parts[2]))


def one_run(server, argv, env, idle_seconds, ours):
    server.loaded.clear()
    marks = {}
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    lines = []
    reader = threading.Thread(target=read_marks, args=(proc.stderr, marks, lines), daemon=True)
    reader.start()
    try:
        if not server.loaded.wait(TIMEOUT):
            raise RuntimeError(f"{argv[-1]}: no load event within {TIMEOUT}s (status "
                               f"{proc.poll()}): {''.join(lines)}")
        result = {"load": (server.loaded_at - start) * 1000, "cpu": cpu_by_role(proc.pid)}
        time.sleep(SETTLE)
        result["roles"] = pss_by_role(proc.pid)
        roles = {role(pid, proc.pid): pid for pid in tree(proc.pid)}
        result["kinds"] = {who: pss_by_kind(roles[who]) for who in ("app", "web", "network")
                           if who in roles}
        result["pss"] = sum(result["roles"].values())
        result["foreign"] = foreign_sharers(proc.pid, ours)
        result["marks"] = {name: (t - start) * 1000 for name, t in marks.items()}
        starts = process_starts(proc.pid, start)
        for key, who in STARTS:
            if who in starts:
                result["marks"][key] = starts[who]
        if idle_seconds:
            result["idle"] = idle(proc.pid, idle_seconds)
        return result
    finally:
        stop(proc)
        reader.join(5)


def print_errors(name, errors):
    """The end of what a program wrote to `errors` (a file it had as its standard error)."""
    errors.seek(0)
    print(f"{name}'s standard error:\n{errors.read().decode(errors='replace')[-3000:]}")


def stop(proc):
    """Ends the program and everything it started (its own session, and the processes of its
    tree that left it: chromium's sandboxed ones)."""
    pids = tree(proc.pid)
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()
    for pid in pids[1:]:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def animation_run(server, argv, env, seconds, xserver):
    """The share of a core that each kind of process of the program's tree uses over
    `seconds` on the page, once it has loaded and settled, and the X server's share meanwhile
    (drawing that the program leaves to the X server counts there)."""
    server.loaded.clear()
    errors = tempfile.TemporaryFile()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=errors, start_new_session=True)
    try:
        if not server.loaded.wait(TIMEOUT):
            errors.seek(0)
            raise RuntimeError(f"{argv[0]}: no load event within {TIMEOUT}s (status "
                               f"{proc.poll()}): {errors.read()[-2000:].decode(errors='replace')}")
        time.sleep(SETTLE)
        before, x_before = activity(proc.pid), activity(xserver)
        time.sleep(seconds)
        after, x_after = activity(proc.pid), activity(xserver)
        split = {}
        for key, (ticks, _) in after.items():
            kind = role(key[0], proc.pid)
            split[kind] = split.get(kind, 0.0) + (ticks - before.get(key, (0, 0))[0]) / TICK
        x = sum(ticks - x_before.get(key, (0, 0))[0] for key, (ticks, _) in x_after.items())
        return {kind: cpu / seconds for kind, cpu in split.items()}, x / TICK / seconds
    finally:
        stop(proc)
        errors.close()


def released(account, timeout=10.0):
    """Waits until no process owns the app's name on the session bus: a Zembu started while
    the last one still does would hand itself over to it and exit."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        owned = subprocess.run(account.command(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", APP_ID]),
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=account.bus_address),
            capture_output=True, text=True, timeout=timeout).stdout
        if "false" in owned:
            return
        time.sleep(0.1)
    raise RuntimeError(f"{APP_ID} is still on the session bus after {timeout:.0f}s")


def toolkit(program):
    """The toolkit a Zembu program is built on, from the libraries it links."""
    needed = subprocess.run(["readelf", "-d", str(program)], capture_output=True, text=True,
                            check=True).stdout
    for library, name in (("libgtk-3.so", "GTK 3"), ("libgtk-4.so", "GTK 4")):
        if library in needed:
            return name
    return "unknown toolkit"


def animation(server, programs, variants, seconds, runs, environment, command, account,
              xserver):
    """Each program's share of a core on each animated page, side by side, and the ratios
    to chromium, without and with the X server's share; the first program is the default
    build."""
    shares = {name: {page: [] for page in ANIMATED} for name in programs}
    for run in range(runs):
        for page in ANIMATED:
            server.page = page
            for name, program in programs.items():
                with account.home() as home:
                    split, x = animation_run(server, command(program, home),
                                             environment(home, variants.get(name)), seconds,
                                             xserver)
                released(account)
                share = sum(split.values())
                shares[name][page].append((share, share + x))
                kinds = ", ".join(f"{k} {v * 100:.1f}" for k, v in sorted(split.items()) if v)
                print(f"{page} run {run + 1} {name:30} {share * 100:6.1f} % of a core ({kinds}),"
                      f" X server {x * 100:.1f} %", flush=True)
    for with_x, what in ((0, "the program's processes"), (1, "with the X server's share")):
        heads = "".join(f"{label:>16}{'/ chromium':>12}" for label in ANIMATED.values())
        print(f"\nanimated pages: share of a core over {seconds:.0f} s after load, {what}, "
              f"medians of {runs}\n  {'':30}{heads}")
        chromium = {page: median(s[with_x] for s in shares["chromium"][page])
                    for page in ANIMATED}
        for name in programs:
            cells = ""
            for page in ANIMATED:
                share = median(s[with_x] for s in shares[name][page])
                cells += f"{share * 100:14.1f} %{share / chromium[page]:12.2f}"
            print(f"  {name:30}{cells}")
        default = next(iter(programs))
        met = all(median(s[with_x] for s in shares[default][page]) <= chromium[page]
                  for page in ANIMATED)
        print(f"  goal: {default} at or below chromium ({'met' if met else 'not met'})")


def median(values):
    values = list(values)
    return statistics.median(values) if values else float("nan")


def report(page, runs, results, idle_seconds):
    print(f"\n{PAGES[page]}: medians over {runs} runs      load event      PSS of the tree")
    medians = {name: (median(r["load"] for r in rs), median(r["pss"] for r in rs))
               for name, rs in results.items()}
    for name, (load_ms, pss_mib) in medians.items():
        print(f"  {name:30}  {load_ms:7.0f} ms      {pss_mib:7.1f} MiB")
    c = medians["chromium"]
    for name, z in medians.items():
        if name != "chromium":
            print(f"  {name + ' / chromium':30}  {z[0] / c[0]:7.2f}         {z[1] / c[1]:7.2f}")
    for floor in (name for name in medians if name.startswith("floor-")):
        f = medians[floor]
        for name, z in medians.items():
            if name.startswith("zembu"):
                print(f"  {name + ' / ' + floor:30}  {z[0] / f[0]:7.2f}         {z[1] / f[1]:7.2f}")
    z = medians["zembu"]
    met = lambda ratio, goal: "met" if ratio <= goal else "not met"  # noqa: E731
    print(f"  goal: time <= {GOAL[0]} ({met(z[0] / c[0], GOAL[0])}), "
          f"memory <= {GOAL[1]} ({met(z[1] / c[1], GOAL[1])})")

    for name, rs in results.items():
        if name == "chromium":
            continue
        print(f"\n  where {name}'s time goes (median ms after spawn, and the step before)")
        times = {label: median(r["marks"][key] for r in rs if key in r["marks"])
                 for key, label in MARKS}
        previous = 0.0
        for label, at in sorted(times.items(), key=lambda item: item[1]):
            print(f"    {label:20} {at:7.0f} ms   +{at - previous:5.0f}")
            previous = at
    print()
    for name, rs in results.items():
        roles = sorted({k for r in rs for k in r["roles"]})
        split = ", ".join(f"{k} {median(r['roles'].get(k, 0) for r in rs):.1f}" for k in roles)
        print(f"  PSS by process, {name} (median MiB): {split}")

    print()
    for name, rs in results.items():
        if name == "chromium":
            continue
        for who in ("app", "web", "network"):
            kinds = sorted({k for r in rs for k in r["kinds"].get(who, {})},
                           key=lambda k: -median(r["kinds"].get(who, {}).get(k, 0) for r in rs))
            split = ", ".join(f"{k} {median(r['kinds'].get(who, {}).get(k, 0) for r in rs):.1f}"
                              for k in kinds)
            print(f"  PSS of {name}'s {who} process by what it holds (median MiB): {split}")

    print("\n  CPU used from spawn to the load event (median ms), against the time it took")
    for name, rs in results.items():
        roles = sorted({k for r in rs for k in r["cpu"]})
        split = ", ".join(f"{k} {median(r['cpu'].get(k, 0) for r in rs):.0f}" for k in roles)
        total = median(sum(r["cpu"].values()) for r in rs)
        busy = median(sum(r["cpu"].values()) / r["load"] for r in rs)
        print(f"    {name:22} {total:6.0f} ms: {busy:.2f} CPUs busy on average ({split})")

    if idle_seconds:
        what = "with the spinner turning" if page == "moving" else "idle on the still page"
        print(f"\n  {what}, {idle_seconds:.0f} s after load + {SETTLE:.0f} s")
        for name, rs in results.items():
            for r in rs:
                if "idle" in r:
                    cpu, wakeups = r["idle"]
                    print(f"    {name:22} CPU {cpu * 1000:6.0f} ms ({cpu / idle_seconds * 100:.2f} %)"
                          f"   wake-ups {wakeups:6d} ({wakeups / idle_seconds:.1f}/s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--pages", default="hello,demo",
                        help="comma-separated, of: " + ", ".join(PAGES))
    parser.add_argument("--idle", type=float, default=60.0,
                        help="seconds on the page measured after the last run (0: none)")
    parser.add_argument("--other-build", metavar="DIR",
                        help="a build folder of the other toolkit, also run on every page")
    parser.add_argument("--animation", type=float, default=10.0,
                        help="seconds measured on each animated page (0: none)")
    parser.add_argument("--animation-runs", type=int, default=3)
    parser.add_argument("--variant", action="append", default=[],
                        metavar="NAME:VAR=VALUE[,VAR=VALUE]",
                        help="also run Zembu with these environment variables set, on every "
                             "page and in the animation rounds, e.g. gl:GSK_RENDERER=ngl, "
                             "GTK's GL renderer (repeatable)")
    args = parser.parse_args()
    pages = [page for page in args.pages.split(",") if page]  # none: animation only
    if not set(pages) <= set(PAGES):
        sys.exit(f"startup: pages are {', '.join(PAGES)}")
    variants = {}
    for spec in args.variant:
        name, _, assignments = spec.partition(":")
        variants[f"zembu-{name}"] = dict(a.partition("=")[::2] for a in assignments.split(","))
    zembu = pathlib.Path(args.build).resolve() / "zembu-bench"
    chromium = shutil.which("chromium")
    if not zembu.exists() or not chromium:
        sys.exit(f"startup: needs {zembu} (-DZEMBU_BENCH=ON) and chromium")
    animated = {f"zembu, {toolkit(zembu)} ({args.build})": zembu}
    if args.other_build:
        other = pathlib.Path(args.other_build).resolve() / "zembu-bench"
        if not other.exists():
            sys.exit(f"startup: needs {other} (-DZEMBU_BENCH=ON)")
        animated[f"zembu, {toolkit(other)} ({args.other_build})"] = other
    animated.update({name: zembu for name in variants})
    animated["chromium"] = chromium
    # The programs the start-up runs compare: Zembu, each variant of it, the other build's
    # Zembu and chromium.
    started = {"zembu": zembu, **{name: zembu for name in variants}}
    if args.other_build:
        started[f"zembu-{toolkit(other).replace(' ', '').lower()}"] = other
    # The floor of each build: a bare WebKitGTK program of its toolkit (bench/startup_floor.cpp).
    floors = {}
    for folder, program in [(args.build, zembu)] + ([(args.other_build, other)]
                                                    if args.other_build else []):
        floor = pathlib.Path(folder).resolve() / "zembu-floor"
        if floor.exists():
            floors[f"floor-{toolkit(floor).replace(' ', '').lower()}"] = floor
    started.update(floors)
    started["chromium"] = chromium

    server = Server()
    xvfb, account = OwnXvfb(), Account()
    display = xvfb.display

    def environment(home, extra=None):
        return account.environment(display, home, extra)

    def command(program, home):
        if program in floors.values():
            return account.command([str(program), URL])
        if program != chromium:
            return account.command([str(program)])
        return account.command([chromium, f"--app={URL}", f"--user-data-dir={home}/profile",
                                *CHROMIUM_FLAGS])
    try:
        for page in pages:
            server.page = page
            # The demo site's home page reports its load after two animation frames, which
            # the floor (WebKit's default compositing) did not report within the time limit
            # on its second page here: the floor runs on the benchmark's own pages.
            results = {name: [] for name in started
                       if not (name in floors and page == "demo")}
            for run in range(args.runs):
                last = run == args.runs - 1
                for name in results:
                    if name != "chromium":
                        released(account)  # the last Zembu has left the session bus
                    with account.home() as home:
                        env = environment(home, variants.get(name))
                        argv = command(started[name], home)
                        r = one_run(server, argv, env, args.idle if last else 0, [xvfb.proc.pid])
                        results[name].append(r)
                        shared = (f"   ({r['foreign']} other processes mapped WebKit or LLVM:"
                                  " PSS low)"
                                  if r["foreign"] and name != "chromium" else "")
                        print(f"{page} run {run + 1} {name:22} load {r['load']:7.0f} ms   "
                              f"PSS {r['pss']:7.1f} MiB{shared}", flush=True)
            report(page, args.runs, results, args.idle)
        if args.animation:
            animation(server, animated, variants, args.animation, args.animation_runs,
                      environment, command, account, xvfb.proc.pid)
    finally:
        server.httpd.shutdown()
        account.close()
        xvfb.close()


if __name__ == "__main__":
    main()
