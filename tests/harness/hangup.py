"""A server on the origin's address that reads each request and closes the connection
without an answer: to the app, a server that cannot be reached, which still sees the
requests it is sent."""

import threading
import time

from harness.listener import Listener


class HangupServer:
    def __init__(self, host, port):
        self._lock = threading.Lock()
        self.requests = []  # each request's head, as text
        self.arrivals = []  # when each came (time.monotonic())
        self._listener = Listener(host, port, self._hang_up)

    def _hang_up(self, conn):
        with conn:
            conn.settimeout(5)
            head = b""
            try:
                while b"\r\n\r\n" not in head:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    head += chunk
            except OSError:
                pass
        if head:
            with self._lock:
                self.requests.append(head.decode("latin-1"))
                self.arrivals.append(time.monotonic())

    def seen(self):
        with self._lock:
            return list(self.requests)

    def attempts(self, gap=1.0):
        """When each try to load came: requests less than `gap` seconds after the previous
        one (a client may send a request again on a new connection) belong to its try."""
        with self._lock:
            times = list(self.arrivals)
        return [t for i, t in enumerate(times) if i == 0 or t - times[i - 1] >= gap]

    def close(self):
        self._listener.close()
