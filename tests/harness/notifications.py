"""A notification server on the test session bus: python3-dbusmock's notification_daemon
template, which records every Notify call and lets a test click or close a notification by
emitting the server's signals."""

import os
import subprocess
import time

import dbus

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"

# "actions": clicks are delivered; "body": the body is shown.
CAPABILITIES = "actions body"

CLOSED_DISMISSED = 2  # NotificationClosed reason: dismissed by the user


class Notification:
    """One Notify call as the server got it."""

    def __init__(self, id_, args):
        app, _replaces, _icon, summary, body, actions, hints, timeout = args
        self.id = int(id_)
        self.app = str(app)
        self.title = str(summary)
        self.body = str(body)
        self.actions = [str(a) for a in actions]
        self.hints = {str(k): v for k, v in hints.items()}
        self.timeout = int(timeout)

    def __repr__(self):
        return f"Notification({self.id}, {self.title!r}, {self.body!r}, {self.actions})"


class NotificationServer:
    def __init__(self, bus_address, capabilities=CAPABILITIES, notify_delay=0):
        self._bus = dbus.bus.BusConnection(bus_address)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
             "--parameters", f'{{"capabilities": "{capabilities}"}}'],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_address),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not self._bus.name_has_owner(NAME):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("the notification mock did not start")
            time.sleep(0.05)
        self._mock = dbus.Interface(self._bus.get_object(NAME, PATH), MOCK)
        if notify_delay:
            # A server that hangs: Notify answers only after `notify_delay` seconds.
            self._mock.AddMethod(NAME, "Notify", "susssasa{sv}i", "u",
                                 f"import time; time.sleep({notify_delay}); ret = dbus.UInt32(1)")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        # The name is free again before the next test starts its own server.
        deadline = time.monotonic() + 10
        while self._bus.name_has_owner(NAME) and time.monotonic() < deadline:
            time.sleep(0.05)
        self._bus.close()

    def shown(self):
        """The notifications shown so far, in order. The template numbers them 1, 2, 3, …"""
        calls = [c for c in self._mock.GetCalls() if c[1] == "Notify"]
        return [Notification(i, c[2]) for i, c in enumerate(calls, start=1)]

    def wait_shown(self, count=1, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            shown = self.shown()
            if len(shown) >= count:
                return shown
            if time.monotonic() > deadline:
                raise TimeoutError(f"{len(shown)} notification(s) shown, waited for {count}")
            time.sleep(0.1)

    def click(self, notification, action="default"):
        """What the server sends when the user clicks the notification (or one of its
        actions): ActionInvoked, then NotificationClosed."""
        self._mock.EmitSignal(NAME, "ActionInvoked", "us",
                              [dbus.UInt32(notification.id), action])
        self.dismiss(notification)

    def dismiss(self, notification):
        self._mock.EmitSignal(NAME, "NotificationClosed", "uu",
                              [dbus.UInt32(notification.id), dbus.UInt32(CLOSED_DISMISSED)])
