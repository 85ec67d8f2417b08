"""What a page in the window cannot do: print, show web notifications, ask for permissions,
load data: documents, hand off without limit, or send addresses longer than 2 MiB; and what
it can: open a window from a script without a click (it goes to the browser)."""

import re
import subprocess
import time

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
