"""The system's view of the network for the end-to-end tests: python3-dbusmock's
networkmanager template on a bus of its own, which the app reads as its system bus with
GIO's NetworkManager monitor. A test takes the network away and gives it back."""

import os
import subprocess
import time

import dbus

from harness.session import SessionBus

NAME = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"
MOCK = "org.freedesktop.DBus.Mock"

# NMState values
DISCONNECTED = 20
CONNECTED_GLOBAL = 70


class NetworkManager:
    def __init__(self):
        self._bus = SessionBus()
        self.proc = None
        try:
            self.proc = subprocess.Popen(
                ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                 "networkmanager"],
                env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self._bus.address),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            connection = dbus.bus.BusConnection(self._bus.address)
            deadline = time.monotonic() + 20
            while not connection.name_has_owner(NAME):
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the NetworkManager mock did not start")
                time.sleep(0.05)
            self._mock = dbus.Interface(connection.get_object(NAME, PATH), MOCK)
        except BaseException:
            self.close()
            raise

    def app_env(self):
        """What the app's environment needs to read the network from this mock."""
        return {"DBUS_SYSTEM_BUS_ADDRESS": self._bus.address,
                "GIO_USE_NETWORK_MONITOR": "networkmanager"}

    def set_state(self, state):
        self._mock.SetGlobalConnectionState(dbus.UInt32(state))

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self._bus.close()
