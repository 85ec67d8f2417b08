"""The test display's clipboard as other apps use it: copy() makes another app (the owner in
clipboard.py) hold it, offered() and text() read what it offers, as a paste would."""

import pathlib
import subprocess
import time

OWNER = pathlib.Path(__file__).resolve().parent / "clipboard.py"


def offered(display):
    """The MIME types and X targets the clipboard offers now."""
    return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                          env={"DISPLAY": display}, capture_output=True, text=True,
                          timeout=10).stdout.split()


def text(display, target="UTF8_STRING"):
    """The clipboard's text under `target`, or None when it offers none."""
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                         env={"DISPLAY": display}, capture_output=True, timeout=10)
    return out.stdout.decode() if out.returncode == 0 else None


def copy(display, app_env, offers):
    """Puts `offers` ({MIME type: file}) on the clipboard, as an app that copied something
    does, and returns the owner once the clipboard offers them."""
    owner = subprocess.Popen(["/usr/bin/python3", str(OWNER),
                              *(f"{mime}={path}" for mime, path in offers.items())],
                             env=dict(app_env, DISPLAY=display), stdout=subprocess.PIPE,
                             text=True)
    assert owner.stdout.readline().strip() == "ready"
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if set(offers) <= set(offered(display)):
            return owner
        time.sleep(0.1)
    owner.kill()
    owner.wait()
    raise TimeoutError(f"the clipboard does not offer {', '.join(offers)}")
