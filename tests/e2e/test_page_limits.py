"""What a page in the window cannot do: print, show web notifications, ask for permissions,
load data: documents, hand off without limit, send addresses longer than 2 MiB, or grow and
stall the app with messages; and what it can: open a window from a script without a click
(it goes to the browser)."""

import os
import re
import subprocess
import time

import pytest

from harness import xdo
from harness.server import Response
from harness.wait import until as wait_until

HEAD = "<!doctype html><meta charset='utf-8'><script src='/report.js'></script>"
NOWHERE = "http://127.0.0.1:27313"  # never reached: every such navigation is cancelled


def page(server, script, frame=None):
    """Serves `script` at "/" (after load), and `frame` as the body of /frame.html."""
    server.route("/", lambda _r: Response(
        HEAD + "<script>addEventListener('load', async () => {" + script + "});</script>"))
    if frame is not None:
        server.route("/frame.html", lambda _r: Response(HEAD + "<script>" + frame + "</script>"))


def visible_windows(display, app):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)],
                         env={"DISPLAY": display}, capture_output=True, text=True).stdout
    return out.split()


def test_no_frame_can_print(server, launch, main_window, display):
    page(server, "const f = document.createElement('iframe'); f.src = '/frame.html';"
                 " document.body.append(f);",
         frame="addEventListener('load', () => { print(); report('printed'); });")
    app = launch()
    main_window(app)
    server.wait_report("printed")
    time.sleep(1.0)  # a print dialog, if one opened, would be mapped by now
    assert len(visible_windows(display, app)) == 1
    assert app.running()


def test_a_frame_gets_no_notification_and_no_permission(server, launch, session_bus):
    from harness.notifications import NotificationServer
    notifications = NotificationServer(session_bus)
    try:
        page(server, "const f = document.createElement('iframe'); f.src = '/frame.html';"
                     " document.body.append(f);",
             frame="addEventListener('load', async () => {"
                   " const answer = await Notification.requestPermission();"
                   " new Notification('from a frame');"
                   " report('asked', { answer, permission: Notification.permission }); });")
        app = launch()
        asked = server.wait_report("asked")
        assert asked["answer"] == "denied"
        time.sleep(1.0)
        assert notifications.shown() == []
        assert app.running()
    finally:
        notifications.close()


def test_a_scripted_window_without_a_click_goes_to_the_browser(server, launch, opened):
    page(server, f"const w = window.open('{NOWHERE}/popup'); report('opened', {{ w: w !== null }});")
    launch()
    assert server.wait_report("opened")["w"] is False
    assert wait_until(lambda: opened() == [[f"{NOWHERE}/popup"]])


def test_a_storm_of_hand_offs_is_limited(server, launch, opened):
    # 1,000 frames of other addresses at once, then, once the bucket has refilled, one more.
    page(server, f"""
      for (let i = 0; i < 1000; i++) {{
        const f = document.createElement('iframe');
        f.src = '{NOWHERE}/storm/' + i;
        document.body.append(f);
      }}
      report('burst');
      while ((await (await fetch('/go')).text()) !== 'go') {{
        await new Promise((done) => setTimeout(done, 100));
      }}
      // WebKit keeps at most 1,000 frames in a page: the burst's go first.
      document.querySelectorAll('iframe').forEach((frame) => frame.remove());
      const f = document.createElement('iframe');
      f.src = '{NOWHERE}/last';
      document.body.append(f);
      setTimeout(() => report('alive'), 1000);
    """)
    go = []
    server.route("/go", lambda _r: Response("go" if go else "wait", content_type="text/plain"))
    app = launch(env={"ZEMBU_E2E_OPEN_HOLD": "30"})  # openers stay running, as browsers do
    server.wait_report("burst", timeout=60)

    def refused():
        # Refusal lines are limited: the lines written, and those a summary line counts.
        lines = app.stderr.splitlines()
        written = [l for l in lines if l.endswith(": too many hand-offs at once")]
        held = [re.fullmatch(r"\.\.\. and (\d+) more", l) for l in lines]
        return len(written) + sum(int(m.group(1)) for m in held if m)

    # The window has dealt with every frame of the burst, then the bucket refills.
    assert wait_until(lambda: refused() + len(opened()) >= 1000, timeout=120)
    time.sleep(4.5)
    go.append(True)
    server.wait_report("alive", timeout=60)
    assert wait_until(lambda: [f"{NOWHERE}/last"] in opened())
    handed = [args[0] for args in opened()]
    burst = [a for a in handed if a.startswith(f"{NOWHERE}/storm/")]
    assert 8 <= len(burst) <= 14
    assert len(set(burst)) == len(burst)
    assert handed[-1] == f"{NOWHERE}/last"
    assert refused() + len(burst) == 1000
    assert app.running()


def test_an_address_longer_than_2_mib_is_refused(server, launch, opened):
    page(server, "location.href = '/big?' + 'a'.repeat(2 * 1024 * 1024);"
                 " setTimeout(() => report('stayed', { href: location.href }), 1500);")
    app = launch()
    assert server.wait_report("stayed")["href"] == "http://127.0.0.1:27311/"
    assert not [r for r in server.requests if r[1].startswith("/big")]
    assert opened() == []
    assert app.running()


def test_a_data_document_never_loads(server, launch, opened):
    page(server, "location.href = 'data:text/html,<script>parent.postMessage(1)<\\/script>';"
                 " setTimeout(() => report('stayed', { href: location.href }), 1500);")
    launch()
    assert server.wait_report("stayed")["href"] == "http://127.0.0.1:27311/"
    assert opened() == []


def refusals(app):
    return [l for l in app.stderr.splitlines() if l.startswith("Could not open ")]


def test_a_data_document_dropped_at_its_response_writes_a_line(server, launch, opened):
    page(server, "location.href = 'data:text/html,<p>hi</p>';"
                 " setTimeout(() => report('stayed', { href: location.href }), 1500);")
    app = launch()
    assert server.wait_report("stayed")["href"] == "http://127.0.0.1:27311/"
    assert wait_until(lambda: refusals(app))
    assert refusals(app) == ["Could not open data:text/html,<p>hi</p> in the browser: the scheme "
                             "data is not handed to the system"]


def test_a_storm_of_refusals_writes_one_line_and_a_summary(server, launch, opened):
    # 500 frames of a scheme that is never handed off, with 100 KiB addresses.
    page(server, """
      const tail = 'x'.repeat(100 * 1024);
      for (let i = 0; i < 500; i++) {
        const f = document.createElement('iframe');
        f.src = 'smb://storm/' + i + '/' + tail;
        document.body.append(f);
      }
      report('burst');
    """)
    app = launch()
    server.wait_report("burst", timeout=60)
    assert wait_until(lambda: any(l.startswith("... and ") for l in app.stderr.splitlines()),
                      timeout=30)
    time.sleep(5)  # the window may deal with the frames for a few seconds: all summed up
    lines = app.stderr.splitlines()
    # One whole line, then one summary every 2 seconds while the storm lasts.
    assert len(lines) <= 10, lines[:10]
    assert all(l.startswith("... and ") and l.endswith(" more") for l in lines[1:])
    first = lines[0]
    assert first.startswith("Could not open smb://storm/0/xxx")
    assert first.endswith("... in the browser: the scheme smb is not handed to the system")
    assert len(first) < 2300
    held = sum(int(l.split()[2]) for l in lines[1:])
    assert held == 499
    assert opened() == []
    assert app.running()


def test_an_address_longer_than_2_mib_is_refused_with_a_line(server, launch, opened):
    page(server, "location.href = '/big?' + 'a'.repeat(2 * 1024 * 1024);"
                 " setTimeout(() => report('stayed', { href: location.href }), 1500);")
    app = launch()
    assert server.wait_report("stayed")["href"] == "http://127.0.0.1:27311/"
    (line,) = wait_until(lambda: refusals(app))
    assert line.startswith("Could not open http://127.0.0.1:27311/big?aaa")
    assert line.endswith("... in the browser: the address is longer than 2 MiB")
    assert len(line) < 2300


# Floods of messages, each sent by the page as fast as it can once the test says go, in
# rounds of a few hundred with a turn of the event loop between: focus moving between two
# links, and messages straight to the app's message handler (1 MiB each), from the top
# frame and from a frame the page sandboxes (an opaque origin), and calls of the command
# channel. Each round is told to the server, by full address and without CORS (a sandboxed
# frame has no origin).
FLOOD_TELL = """
  const tell = (kind, data) => fetch('http://127.0.0.1:27311/report', { method: 'POST',
    mode: 'no-cors', body: JSON.stringify(Object.assign({ kind }, data || {})) });
  const turn = () => new Promise((done) => setTimeout(done, 0));
"""
FLOOD_ROUNDS = """
  tell('ready');
  while ((await (await fetch('http://127.0.0.1:27311/go', { mode: 'cors' })).text()) !== 'go') {
    await new Promise((done) => setTimeout(done, 100));
  }
  for (let round = 1; ; round++) {
    for (let i = 0; i < ROUND; i++) send(i);
    if (round % 10 === 0) tell('flooding', { round });
    await turn();
  }
"""
FOCUS = """
  const a = document.createElement('a'), b = document.createElement('a');
  a.href = '/one'; b.href = '/two'; a.textContent = 'one'; b.textContent = 'two';
  document.body.append(a, b);
  const ROUND = 500;
  const send = () => { a.focus(); b.focus(); };
"""
POST = """
  const big = 'x'.repeat(1024 * 1024);
  const handler = window.webkit && window.webkit.messageHandlers.zembu;
  const ROUND = 50;
  const send = (i) => {
    try {
      handler.postMessage({ cmd: 'flood.' + i, big }).catch(() => {});
    } catch (_) {
    }
  };
"""
INVOKE = """
  const name = 'x'.repeat(4096);
  const ROUND = 500;
  const send = () => window.zembu.invoke(name, { big: name }).catch(() => {});
"""


def kib(path, field):
    """A field of /proc/PID/status or smaps_rollup, in KiB."""
    for line in open(path):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise AssertionError(f"no {field} in {path}")


def flood_page(server, body, framed):
    script = FLOOD_TELL + body + FLOOD_ROUNDS
    inner = "<!doctype html><body><script>(async () => {" + script + "})();</script>"
    if framed:
        server.route("/frame.html", lambda _r: Response(inner, headers={
            "Content-Security-Policy": "sandbox allow-scripts", "Access-Control-Allow-Origin": "*"}))
        server.route("/", lambda _r: Response("<!doctype html><iframe src='/frame.html'></iframe>"))
    else:
        server.route("/", lambda _r: Response(inner))
    go = []
    server.route("/go", lambda _r: Response("go" if go else "wait", content_type="text/plain",
                                            headers={"Access-Control-Allow-Origin": "*"}))
    return go


# Each flood ends with one of the ways to close the window, while it goes on.
@pytest.mark.parametrize("body, framed, how", [
    (FOCUS, False, "ctrl+q"),
    (POST, False, "ctrl+w"),
    (POST, True, "close button"),
    (INVOKE, False, "ctrl+q"),
], ids=["focus between two links", "1 MiB posts to the handler",
        "1 MiB posts from a sandboxed frame", "command calls"])
def test_a_flood_of_page_messages_leaves_the_app_small_and_closing(
        server, launch, main_window, display, body, framed, how):
    go = flood_page(server, body, framed)
    # In a sanitizer build the allocator holds up to 256 MiB of what was freed (its
    # quarantine): kept small, RSS counts what the app holds.
    sanitizer = os.environ.get("ASAN_OPTIONS", "")
    app = launch(env={"ASAN_OPTIONS": sanitizer + ":quarantine_size_mb=4"})
    win = main_window(app)
    xdo.focus(display, win)
    server.wait_report("ready")
    time.sleep(1.0)  # the first page has settled
    status = f"/proc/{app.pid}/status"
    start = kib(status, "VmRSS")
    go.append(True)
    rounds = lambda: [r["round"] for r in server.reports if r["kind"] == "flooding"]  # noqa: E731
    wait_until(lambda: rounds(), timeout=30)
    most = start
    deadline = time.monotonic() + 8
    while time.monotonic() < deadline:
        assert app.running(), app.stderr
        most = max(most, kib(status, "VmRSS"))
        time.sleep(0.2)
    print(f"the app from {start} KiB to at most {most} KiB")
    # The app holds what it held: no message of the page's queues up in it.
    assert most - start < 64 * 1024, f"the app grew from {start} KiB to {most} KiB"
    # The window closes while the flood goes on.
    going = len(rounds())
    wait_until(lambda: len(rounds()) > going, timeout=10)
    asked = time.monotonic()
    if how == "close button":
        xdo.close(display, win)
    else:
        xdo.key(display, win, how)
    assert app.wait(timeout=5) == 0
    print(f"closed {time.monotonic() - asked:.2f} s after {how}")
