"""The web origin on loopback: serves tests/e2e/pages/, dynamic routes and /report."""

import json
import mimetypes
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import SOURCE_DIR

HOST = "127.0.0.1"
# The e2e builds' web origin is http://127.0.0.1:27311/. The test ports (27311-27313) stay below
# the kernel's ephemeral range (32768-60999 by default): a port in that range can be the local end
# of any open connection on the machine, and then a server cannot bind it.
PORT = 27311
ORIGIN = f"http://{HOST}:{PORT}"
PAGES = SOURCE_DIR / "tests" / "e2e" / "pages"
# The update endpoint of the test builds (see tests/CMakeLists.txt): no update unless a test
# routes it elsewhere.
UPDATE_ENDPOINT = "/update/latest.json"


class Response:
    """What a dynamic route answers."""

    def __init__(self, body=b"", status=200, headers=None, content_type="text/html"):
        self.body = body.encode() if isinstance(body, str) else body
        self.status = status
        self.headers = dict(headers or {})
        self.headers.setdefault("Content-Type", content_type)


class OriginServer:
    """Threaded HTTP server. `home` names the page served at "/" (the URL the app loads);
    `route(path, fn)` adds a dynamic route (fn(request) -> Response, or None when fn wrote
    the whole answer itself); pages POST JSON to /report and tests wait for it with
    `wait_report`."""

    def __init__(self, host=HOST, port=PORT):
        self._lock = threading.Condition()
        self._reports = []
        self._routes = {}
        self._default_routes()
        self.requests = []  # (method, path) of every request, in order
        self.home = "blank.html"
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server._serve(self)

            def do_POST(self):
                server._serve(self)

        ThreadingHTTPServer.allow_reuse_address = True
        self._httpd = ThreadingHTTPServer((host, port), Handler)
        self._httpd.daemon_threads = True
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def close(self):
        self._httpd.shutdown()
        self._httpd.server_close()

    def reset(self):
        with self._lock:
            self._reports.clear()
            self._routes.clear()
            self._default_routes()
            self.requests.clear()
            self.home = "blank.html"

    def _default_routes(self):
        self._routes[UPDATE_ENDPOINT] = lambda request: Response(b"", 204)

    def route(self, path, fn):
        with self._lock:
            self._routes[path] = fn

    @property
    def reports(self):
        with self._lock:
            return list(self._reports)

    def wait_report(self, kind=None, timeout=20.0, where=None):
        """The first report (a dict) with this "kind" that `where` accepts, waiting for it."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for report in self._reports:
                    if (kind is None or report.get("kind") == kind) and (
                        where is None or where(report)
                    ):
                        return report
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no report {kind!r} in {timeout}s; got {self._reports}")
                self._lock.wait(left)

    def _add_report(self, report):
        with self._lock:
            self._reports.append(report)
            self._lock.notify_all()

    def _serve(self, request):
        path = request.path.split("?", 1)[0]
        length = int(request.headers.get("Content-Length") or 0)
        request.body = request.rfile.read(length) if length else b""
        with self._lock:
            self.requests.append((request.command, request.path))
            route = self._routes.get(path)
        if path == "/report" and request.command == "POST":
            try:
                self._add_report(json.loads(request.body or b"{}"))
            except ValueError:
                self._add_report({"kind": "unreadable", "body": request.body.decode("latin-1")})
            response = Response(b"", 204)
        elif route is not None:
            response = route(request)
            if response is None:
                return  # the route wrote its whole answer itself
        else:
            response = self._file(self.home if path == "/" else path.lstrip("/"))
        request.send_response(response.status)
        for name, value in response.headers.items():
            request.send_header(name, value)
        request.send_header("Content-Length", str(len(response.body)))
        request.send_header("Cache-Control", "no-store")
        request.end_headers()
        if request.command != "HEAD":
            request.wfile.write(response.body)

    def _file(self, name):
        file = (PAGES / name).resolve()
        if PAGES not in file.parents or not file.is_file():
            return Response("not found", 404, content_type="text/plain")
        kind = mimetypes.guess_type(file.name)[0] or "application/octet-stream"
        return Response(file.read_bytes(), content_type=kind)
