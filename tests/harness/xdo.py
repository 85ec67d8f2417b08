"""xdotool helpers on the test display, and a polite close (WM_DELETE_WINDOW) through
libX11, since there is no window manager to send it."""

import ctypes
import ctypes.util
import subprocess
import time


def _run(display, *args):
    out = subprocess.run(["xdotool", *args], env={"DISPLAY": display}, capture_output=True,
                         text=True, timeout=10)
    return out.returncode, out.stdout


def window(display, name="Zembu", pid=None, timeout=20.0):
    """The id of the visible window with this exact name (of this process), waiting for it."""
    deadline = time.monotonic() + timeout
    args = ["search", "--onlyvisible", "--name", f"^{name}$"]
    if pid is not None:
        args = ["search", "--onlyvisible", "--pid", str(pid), "--name", f"^{name}$"]
    while True:
        code, out = _run(display, *args)
        ids = out.split()
        if code == 0 and ids:
            return int(ids[-1])
        if time.monotonic() > deadline:
            raise TimeoutError(f"no window named {name!r}")
        time.sleep(0.1)


def name(display, win):
    return _run(display, "getwindowname", str(win))[1].rstrip("\n")


def geometry(display, win):
    """(x, y, width, height) of the window."""
    _, out = _run(display, "getwindowgeometry", "--shell", str(win))
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def resize(display, win, width, height):
    _run(display, "windowsize", str(win), str(width), str(height))


def focus(display, win):
    _run(display, "windowfocus", "--sync", str(win))


def key(display, win, *keys):
    """Presses keys (e.g. "ctrl+q") with the window focused, as the user would."""
    focus(display, win)
    _run(display, "key", "--clearmodifiers", *keys)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close(display, win):
    """Asks the window to close, as a window manager's close button does."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = win
        event.client.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, win, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def windows(display, pid):
    """The ids of the visible windows of this process."""
    code, out = _run(display, "search", "--onlyvisible", "--pid", str(pid), "")
    return [int(w) for w in out.split()] if code == 0 else []
