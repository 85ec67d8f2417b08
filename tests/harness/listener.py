"""A TCP listener on a fixed address that hands each connection to a function, on a thread
of its own, until it is closed."""

import socket
import threading


class Listener:
    def __init__(self, host, port, handle, backlog=16):
        self._handle = handle
        self._sock = socket.socket()
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((host, port))
        self._sock.listen(backlog)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            self._handle(conn)

    def close(self):
        # Wakes the accepting thread; closing alone would leave the port listening under it.
        self._sock.shutdown(socket.SHUT_RDWR)
        self._sock.close()
        self._thread.join(5)
