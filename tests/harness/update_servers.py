"""Loopback HTTP(S) servers and a forward proxy for the updater's tests (stdlib only).

Python API:
    server = Server({"/ok": {"body": "hello"}}, tls=("server.pem", "server.key")).start()
    server.url("/ok"); server.requests; server.route("/more", {...}); server.close()
    proxy = ForwardProxy().start(); os.environ["http_proxy"] = proxy.url(""); proxy.requests

Command line (for tests in other languages):
    /usr/bin/python3 update_servers.py --config routes.json --port-file ports.json [--log requests.jsonl]
  routes.json: {"servers": {"plain": {"routes": {...}},
                            "secure": {"tls": {"cert": "...", "key": "..."}, "routes": {...}},
                            "proxy": {"proxy": true}}}
  Once every server listens, ports.json is written (atomically) as {"plain": 40123, ...}.
  Each request is appended to the log as one JSON line, before it is answered:
  {"server": "plain", "method": "GET", "target": "/ok", "headers": [["Accept", "..."], ...]}.
  SIGTERM or SIGINT stops everything.

A route (JSON object, or dict in Python), every key optional:
  status            the status code (200)
  headers           extra headers {name: value}; "{NAME}" in a value becomes the base URL of
                    the server NAME (e.g. "Location": "{plain}/ok")
  body | body_size | file   the body: a text, N bytes of "x", or a file's content
  content_length    the Content-Length header sent: a text such as "+5" or "12x", or null
                    for none (the body then ends when the connection closes, unless
                    framing says otherwise); default: the body's real length
  framing           "length" (default), "chunked" or "close" (no length, close at the end)
  cut_after         send only this many body bytes, then close the connection
  hang              true: send the headers, then never finish (until the server stops)
  endless           true: after the headers, send "x" without end (until the client goes)
  drip              {"bytes": N, "every": S}: send the body N bytes at a time, one piece
                    every S seconds (the first after S seconds)
  delay             seconds to wait before answering
  redirect_chain    {"hops": N, "to": URL}: PATH answers 302 to PATH/1, PATH/1 to PATH/2, ...
                    the N-th redirect (from PATH/N-1) goes to "to" (placeholders allowed)
A path without a route answers 404.
"""

import argparse
import http.client
import json
import os
import pathlib
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST = "127.0.0.1"


class _Recorder:
    """Requests seen by a server, kept in memory and optionally appended to a log file."""

    def __init__(self, name, log=None):
        self.name = name
        self.log = log
        self.lock = threading.Lock()
        self.requests = []

    def record(self, handler):
        entry = {"server": self.name, "method": handler.command, "target": handler.path,
                 "headers": [[k, v] for k, v in handler.headers.items()]}
        with self.lock:
            self.requests.append(entry)
            if self.log:
                with open(self.log, "a", encoding="utf-8") as out:
                    out.write(json.dumps(entry) + "\n")


class _HttpServer(ThreadingHTTPServer):
    """A threaded server on 127.0.0.1; with a TLS context the handshake happens in the
    request's own thread, so a client that refuses the certificate blocks nobody."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, handler, port=0, tls_context=None):
        super().__init__((HOST, port), handler)
        self.tls_context = tls_context

    def handle_error(self, request, client_address):
        # A client that hangs up or refuses the certificate is part of the tests.
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, ssl.SSLError, BrokenPipeError)):
            super().handle_error(request, client_address)

    def finish_request(self, request, client_address):
        if self.tls_context is None:
            return super().finish_request(request, client_address)
        try:
            secure = self.tls_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return None
        try:
            return super().finish_request(secure, client_address)
        finally:
            try:
                secure.close()
            except OSError:
                pass


class _Base:
    scheme = "http"

    def __init__(self, name, handler, tls=None, port=0, log=None):
        context = None
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls[0], tls[1])
            self.scheme = "https"
        self.name = name
        self.recorder = _Recorder(name, log)
        self.stopping = threading.Event()
        self.bases = {}  # server name -> base URL, for "{NAME}" placeholders
        self._httpd = _HttpServer(handler, port, context)
        self._httpd.owner = self
        self.port = self._httpd.server_address[1]
        self.bases[name] = self.url("")
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    def url(self, path):
        return f"{self.scheme}://{HOST}:{self.port}{path}"

    @property
    def requests(self):
        with self.recorder.lock:
            return list(self.recorder.requests)

    def start(self):
        self._thread.start()
        return self

    def close(self):
        self.stopping.set()
        self._httpd.shutdown()
        self._httpd.server_close()


class _RouteHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        owner = self.server.owner
        owner.recorder.record(self)
        path = urllib.parse.urlsplit(self.path).path
        route, redirect = owner.find(path)
        if redirect is not None:
            self._answer({"status": 302, "headers": {"Location": redirect}, "body": ""})
        elif route is None:
            self._answer({"status": 404, "body": "not found\n"})
        else:
            self._answer(route)

    do_HEAD = do_GET
    do_POST = do_GET

    def _answer(self, route):
        owner = self.server.owner
        if route.get("delay"):
            time.sleep(route["delay"])
        body = _body(route)
        framing = route.get("framing", "length")
        status = route.get("status", 200)
        self.send_response(status)
        for name, value in route.get("headers", {}).items():
            self.send_header(name, owner.expand(str(value)))
        bodiless = status in (204, 304)  # these answers have no body and no length
        length = route.get("content_length", None if bodiless else len(body))
        if length is not None and framing == "length":
            self.send_header("Content-Length", str(length))
        elif framing == "chunked" and not bodiless:
            self.send_header("Transfer-Encoding", "chunked")
        if framing == "close" or (length is None and not bodiless) or "cut_after" in route:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if route.get("hang"):
            self.wfile.flush()
            owner.stopping.wait()
            self.close_connection = True
            return
        if route.get("endless") or "drip" in route:
            self._trickle(route, body)
            return
        if bodiless or self.command == "HEAD":
            return
        if "cut_after" in route:
            body = body[:route["cut_after"]]
        if framing == "chunked":
            for start in range(0, len(body), 4096):
                piece = body[start:start + 4096]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.wfile.write(body)
        self.wfile.flush()
        if self.close_connection:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _trickle(self, route, body):
        """The endless and drip bodies; they end when the client hangs up."""
        owner = self.server.owner
        self.close_connection = True
        try:
            if route.get("endless"):
                piece = b"x" * 65536
                while not owner.stopping.is_set():
                    self.wfile.write(piece)
                return
            step, every = route["drip"]["bytes"], route["drip"]["every"]
            for start in range(0, len(body), step):
                if owner.stopping.wait(every):
                    return
                self.wfile.write(body[start:start + step])
                self.wfile.flush()
        except OSError:
            pass


def _body(route):
    if "file" in route:
        return pathlib.Path(route["file"]).read_bytes()
    if "body_size" in route:
        return b"x" * route["body_size"]
    body = route.get("body", "")
    return body.encode() if isinstance(body, str) else bytes(body)


class Server(_Base):
    """An HTTP server (HTTPS with tls=(cert, key)) on 127.0.0.1 answering fixed routes."""

    def __init__(self, routes=None, tls=None, name="server", port=0, log=None):
        super().__init__(name, _RouteHandler, tls, port, log)
        self._lock = threading.Lock()
        self._routes = dict(routes or {})

    def route(self, path, answer):
        with self._lock:
            self._routes[path] = answer

    def expand(self, text):
        for name, base in self.bases.items():
            text = text.replace("{" + name + "}", base)
        return text

    def find(self, path):
        """(route, None) for a plain route, (None, location) inside a redirect chain."""
        with self._lock:
            if path in self._routes and "redirect_chain" not in self._routes[path]:
                return self._routes[path], None
            prefix, _, hop = path.rpartition("/")
            for base, step in ((path, 0), (prefix, int(hop) if hop.isdigit() else None)):
                chain = self._routes.get(base, {}).get("redirect_chain")
                if chain is None or step is None or step >= chain["hops"]:
                    continue
                if step + 1 == chain["hops"]:
                    return None, self.expand(chain["to"])
                return None, f"{base}/{step + 1}"
        return None, None


class _ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.owner.recorder.record(self)
        target = urllib.parse.urlsplit(self.path)
        if target.scheme != "http" or not target.hostname:
            self._fail(400, b"absolute-form http URL expected\n")
            return
        path = target.path or "/"
        if target.query:
            path += "?" + target.query
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("proxy-connection", "connection", "keep-alive")}
        try:
            upstream = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=30)
            # The client's headers as they came, Host included; nothing added.
            upstream.putrequest(self.command, path, skip_host=True, skip_accept_encoding=True)
            for name, value in headers.items():
                upstream.putheader(name, value)
            upstream.endheaders()
            answer = upstream.getresponse()
            body = answer.read()
            upstream.close()
        except (OSError, http.client.HTTPException) as error:
            self._fail(502, f"upstream failed: {error}\n".encode())
            return
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_CONNECT(self):
        self.server.owner.recorder.record(self)
        self._fail(501, b"CONNECT is not supported by this test proxy\n")

    def _fail(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        self.wfile.write(body)


class ForwardProxy(_Base):
    """A plain-http forward proxy: relays absolute-form requests (`GET http://host/path`)
    and records each one it relays."""

    def __init__(self, name="proxy", port=0, log=None):
        super().__init__(name, _ProxyHandler, None, port, log)


def serve(config, port_file, log=None):
    """Starts every server of `config`, writes the port file, and returns the servers."""
    servers = {}
    for name, entry in config["servers"].items():
        if entry.get("proxy"):
            servers[name] = ForwardProxy(name=name, log=log)
        else:
            tls = entry.get("tls")
            servers[name] = Server(entry.get("routes"), tls=(tls["cert"], tls["key"]) if tls else None,
                                   name=name, log=log)
    bases = {name: server.url("") for name, server in servers.items()}
    for server in servers.values():
        server.bases.update(bases)
        server.start()
    temporary = pathlib.Path(str(port_file) + ".part")
    temporary.write_text(json.dumps({name: s.port for name, s in servers.items()}))
    os.replace(temporary, port_file)
    return servers


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log")
    args = parser.parse_args()
    config = json.loads(pathlib.Path(args.config).read_text())
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    servers = serve(config, args.port_file, args.log)
    while not done.wait(1):
        pass
    for server in servers.values():
        server.stopping.set()
    # Daemon threads die with the process; a hanging route must not hold the exit.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
