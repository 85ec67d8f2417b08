"""A file manager on the session bus: a python3-dbusmock object that owns
org.freedesktop.FileManager1 and records the ShowItems calls the app makes."""

import os
import subprocess
import sys
import time

import dbus

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
INTERFACE = "org.freedesktop.FileManager1"
MOCK_INTERFACE = "org.freedesktop.DBus.Mock"


class FileManager:
    """Runs the mock on the bus at `address` until close(); shown() lists the calls."""

    def __init__(self, address, timeout=10.0):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        self._process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", NAME, PATH, INTERFACE],
            env=env, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self._bus = dbus.bus.BusConnection(address)
        deadline = time.monotonic() + timeout
        while not self._bus.name_has_owner(NAME):
            if self._process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("the FileManager1 mock did not come up")
            time.sleep(0.05)
        self._mock = dbus.Interface(self._bus.get_object(NAME, PATH), MOCK_INTERFACE)
        self._mock.AddMethod(INTERFACE, "ShowItems", "ass", "", "")

    def shown(self):
        """The ShowItems calls so far, in order: (list of URIs, startup id) each."""
        calls = self._mock.GetMethodCalls("ShowItems")
        return [([str(u) for u in args[0]], str(args[1])) for _, args in calls]

    def wait_shown(self, count=1, timeout=10.0):
        """Waits until at least `count` calls have come; gives the calls."""
        deadline = time.monotonic() + timeout
        while len(self.shown()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.shown()

    def clear(self):
        self._mock.ClearCalls()

    def close(self):
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._bus.close()


if __name__ == "__main__":
    # A quick look by hand: python3 filemanager.py (inside dbus-run-session).
    manager = FileManager(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    print("FileManager1 mock is up; calls:", manager.shown(), file=sys.stderr)
    manager.close()
