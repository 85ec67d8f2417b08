"""zembu-release check against real servers on loopback: the app's own check, download and
verification, with packages signed by the real minisign tool. Each case prints one line:
"no update", "update VERSION from URL: N bytes, signature verified" or "error: TEXT"."""

import base64
import json
import os
import pathlib
import socket
import subprocess
import time

import pytest

from harness import certs
from harness.update_servers import ForwardProxy, Server

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("ZEMBU_BUILD_DIR", SOURCE_DIR / "build"))
PACKAGE = b"\x1f\x8b a package of bytes " * 1000
NO_RELEASE = "error: Could not fetch a valid release JSON from the remote"


def b64(data):
    return base64.b64encode(data).decode()


class Keys:
    """A minisign key pair made for this run, signing with the real tool."""

    def __init__(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        self.folder = folder
        self.pub, self.key = folder / "minisign.pub", folder / "minisign.key"
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(self.pub), "-s", str(self.key)],
                       check=True, capture_output=True)
        self.pubkey = b64(self.pub.read_bytes())

    def sign(self, data, comment="version:0.1.5", legacy=False):
        """The signature text (base64 of the .minisig file) of `data`."""
        file = self.folder / "package"
        file.write_bytes(data)
        subprocess.run(["minisign", "-S", "-s", str(self.key), "-m", str(file), "-t", comment,
                        *(["-l"] if legacy else [])], check=True, capture_output=True)
        return b64((self.folder / "package.minisig").read_bytes())


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    return Keys(tmp_path_factory.mktemp("keys"))


@pytest.fixture(scope="module")
def other_keys(tmp_path_factory):
    return Keys(tmp_path_factory.mktemp("other-keys"))


@pytest.fixture(scope="module")
def tls(tmp_path_factory):
    folder = tmp_path_factory.mktemp("certs")
    certs.make(folder)
    return folder


@pytest.fixture
def server(tmp_path):
    server = Server().start()
    server.files = tmp_path  # where package_file() puts what the routes serve
    yield server
    server.close()


@pytest.fixture
def check(tmp_path, keys):
    """check(endpoints, current="0.1.4", env=None, cafile=None, **options) -> (status, line)"""

    def run(endpoints, current=None, env=None, cafile=None, pubkey=None, **options):
        config = tmp_path / "zembu.conf.json"
        updater = {"endpoints": endpoints, "pubkey": pubkey or keys.pubkey,
                   "dangerousInsecureTransportProtocol": True, **options}
        config.write_text(json.dumps({"version": "0.1.4", "updater": updater}))
        args = [str(BUILD_DIR / "zembu-release"), "check", "--config", str(config)]
        if current:
            args += ["--current-version", current]
        if cafile:
            args += ["--cafile", str(cafile)]
        # Neither the environment's proxies nor the desktop's settings of whoever runs the
        # tests: a test gives its own.
        clean = {k: v for k, v in os.environ.items()
                 if "proxy" not in k.lower() and k != "XDG_CURRENT_DESKTOP"}
        done = subprocess.run(args, capture_output=True, text=True, timeout=60,
                              env=dict(clean, **(env or {})))
        assert done.stdout.count("\n") == 1, done.stdout + done.stderr
        return done.returncode, done.stdout.rstrip("\n")

    return run


def package_file(server, data=PACKAGE):
    """A file in the server's folder holding `data`, for a route to serve."""
    file = server.files / f"package-{hash(data) & 0xffffffff:x}"
    if not file.exists():
        file.write_bytes(data)
    return str(file)


def publish(server, keys, version="0.1.5", shape="platforms", package=PACKAGE, signature=None,
            key="linux-x86_64", path="/latest.json"):
    """Serves `package` and a manifest announcing it at `path`; the package's URL."""
    server.route("/zembu.tar.gz", {"file": package_file(server, package)} if package else
                 {"status": 404, "body": "gone"})
    url = server.url("/zembu.tar.gz")
    entry = {"url": url, "signature": signature or keys.sign(PACKAGE)}
    manifest = {"version": version, "notes": "Better", "pub_date": "2026-12-16T18:00:00Z"}
    if shape == "platforms":
        manifest["platforms"] = {key: entry}
    else:
        manifest.update(entry)
    server.route(path, {"body": json.dumps(manifest),
                        "headers": {"Content-Type": "application/json"}})
    return url


def updated(url, version="0.1.5", size=len(PACKAGE)):
    return f"update {version} from {url}: {size} bytes, signature verified"


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The endpoint's answers.

def test_update_in_either_shape_and_headers(server, keys, check):
    for shape in ("platforms", "flat"):
        url = publish(server, keys, shape=shape)
        assert check([server.url("/latest.json")]) == (0, updated(url))
    check_request, download = server.requests[-2:]
    headers = [dict(r["headers"]) for r in (check_request, download)]
    assert headers[0]["Accept"] == "application/json"
    assert headers[1]["Accept"] == "application/octet-stream"
    assert headers[0]["User-Agent"] == headers[1]["User-Agent"] == "zembu-updater/0.1.4"


@pytest.mark.parametrize("version,current,expected", [
    ("0.1.4", None, "no update"),
    ("0.1.3", None, "no update"),
    ("0.1.4+build5", None, "update 0.1.4+build5"),
    ("0.1.4-beta.1", None, "no update"),
    ("vv0.2.0", None, "update 0.2.0"),
    ("v0.1.5", "0.1.5+2", "no update"),
])
def test_update_decision(server, keys, check, version, current, expected):
    publish(server, keys, version=version, signature=keys.sign(PACKAGE, "version:" + version))
    status, line = check([server.url("/latest.json")], current=current)
    assert status == 0 and line.startswith(expected), line


def test_downgrades_when_allowed(server, keys, check):
    url = publish(server, keys, version="0.1.3", signature=keys.sign(PACKAGE, "version:0.1.3"))
    assert check([server.url("/latest.json")], allowDowngrades=True) == (0, updated(url, "0.1.3"))


@pytest.mark.parametrize("route,expected", [
    ({"status": 500, "body": "oops"}, NO_RELEASE),
    ({"status": 404}, NO_RELEASE),
    ({"body": "<html><body>Hello</body></html>"}, "error: error decoding response body: "),
    ({"body": "{}"}, "error: missing field `version`"),
    ({"body": "[" * 65 + "]" * 65},
     "error: error decoding response body: the JSON nests deeper than 64 levels"),
    ({"body": '{"version": "0.2", "url": "http://a/", "signature": "s"}'},
     "error: invalid value for `version`: 0.2: "),
    ({"body": '{"version": "0.2.0", "platforms": {"linux-aarch64": {"url": "http://a/", '
              '"signature": "s"}}}'},
     'error: None of the fallback platforms `["linux-x86_64-app", "linux-x86_64"]` were '
     'found in the response `platforms` object'),
])
def test_answers_that_give_no_update(server, check, route, expected):
    server.route("/latest.json", route)
    status, line = check([server.url("/latest.json")])
    assert status == 1 and line.startswith(expected), line


def test_no_content_ends_the_check(server, keys, check):
    publish(server, keys, path="/second.json")
    server.route("/latest.json", {"status": 204})
    assert check([server.url("/latest.json"), server.url("/second.json")]) == (0, "no update")
    assert [r["target"] for r in server.requests] == ["/latest.json"]


def test_a_refused_endpoint_is_forgotten_when_the_next_answers(server, keys, check):
    url = publish(server, keys)
    refused = f"http://127.0.0.1:{closed_port()}/latest.json"
    assert check([refused, server.url("/latest.json")]) == (0, updated(url))
    status, line = check([refused])
    assert status == 1 and line.startswith(f"error: error sending request for url ({refused})")


def test_a_bad_manifest_is_remembered_and_a_later_status_forgets_nothing(server, check):
    server.route("/latest.json", {"body": "{}"})
    server.route("/gone.json", {"status": 503})
    assert check([server.url("/latest.json"), server.url("/gone.json")]) == (
        1, "error: missing field `version`")


def test_both_shapes_prefer_the_platform_entry(server, keys, check):
    server.route("/other.tar.gz", {"status": 500})
    url = publish(server, keys)
    manifest = json.loads(server.find("/latest.json")[0]["body"])
    manifest.update(url=server.url("/other.tar.gz"), signature="x")
    server.route("/latest.json", {"body": json.dumps(manifest)})
    assert check([server.url("/latest.json")]) == (0, updated(url))


def test_the_exact_platform_key_wins(server, keys, check):
    url = publish(server, keys, key="linux-x86_64-app")
    assert check([server.url("/latest.json")]) == (0, updated(url))


def test_placeholders_are_filled(server, keys, check):
    publish(server, keys, path="/linux/x86_64/app/0.1.4%2B7.json")
    endpoint = server.url("/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}.json")
    status, line = check([endpoint], current="0.1.4+7")
    assert status == 0 and line.startswith("update 0.1.5"), line


# Redirects and transport.

def test_ten_redirects_are_followed_and_an_eleventh_is_not(server, keys, check):
    publish(server, keys)
    for hops, ok in ((10, True), (11, False)):
        server.route(f"/r{hops}", {"redirect_chain": {"hops": hops, "to": "{server}/latest.json"}})
        status, line = check([server.url(f"/r{hops}")])
        if ok:
            assert status == 0 and line.startswith("update 0.1.5"), line
        else:
            assert status == 1 and "too many redirects" in line, line


def test_a_redirect_with_an_endless_body_is_followed_at_once(server, keys, check):
    url = publish(server, keys)
    server.route("/moved.json", {"status": 302, "headers": {"Location": "{server}/latest.json"},
                                 "endless": True, "content_length": None})
    assert check([server.url("/moved.json")]) == (0, updated(url))


def test_a_pause_well_within_the_limits_is_waited_out(server, keys, check):
    # The limits themselves (30 s to connect, 1024 bytes a second over 60 s) are tested
    # shortened in tests/unit/http_test.cpp; this program keeps them.
    url = publish(server, keys)
    server.route("/latest.json", dict(server.find("/latest.json")[0], delay=3))
    assert check([server.url("/latest.json")]) == (0, updated(url))


def test_https_with_the_staging_ca_and_without_it(tls, keys, check, tmp_path):
    server = Server(tls=(tls / "server.pem", tls / "server.key")).start()
    untrusted = Server(tls=(tls / "untrusted.pem", tls / "untrusted.key")).start()
    server.files = untrusted.files = tmp_path
    try:
        url = publish(server, keys)
        endpoint = server.url("/latest.json")
        assert check([endpoint], cafile=tls / "ca.pem") == (0, updated(url))
        status, line = check([endpoint])
        assert status == 1 and line.startswith(f"error: error sending request for url ({endpoint})")
        publish(untrusted, keys)
        status, line = check([untrusted.url("/latest.json")], cafile=tls / "ca.pem")
        assert status == 1 and "certificate" in line, line
    finally:
        server.close()
        untrusted.close()


@pytest.mark.parametrize("variable", ["HTTP_PROXY", "http_proxy", "ALL_PROXY"])
def test_the_proxy_from_the_environment_is_used(server, keys, check, variable):
    proxy = ForwardProxy().start()
    try:
        url = publish(server, keys)
        env = {variable: proxy.url("")}
        assert check([server.url("/latest.json")], env=env) == (0, updated(url))
        assert [r["target"] for r in proxy.requests] == [server.url("/latest.json"), url]
        before = len(proxy.requests)
        assert check([server.url("/latest.json")], env=dict(env, NO_PROXY="127.0.0.1"))[0] == 0
        assert len(proxy.requests) == before
    finally:
        proxy.close()


# Plain http only where the configuration allows it.

@pytest.fixture
def secure(tls, tmp_path):
    server = Server(tls=(tls / "server.pem", tls / "server.key")).start()
    server.files = tmp_path
    yield server
    server.close()


@pytest.mark.parametrize("insecure", [False, True])
def test_https_never_turns_into_plain_http_unless_allowed(server, secure, keys, check, tls,
                                                          insecure):
    url = publish(server, keys)  # a manifest and its package on plain http
    manifest = server.url("/latest.json")
    secure.route("/redirected.json", {"redirect_chain": {"hops": 1, "to": manifest}})
    secure.route("/plain-package.json", server.find("/latest.json")[0])
    refused = ("error: error sending request for url ({}): the address is not https, and plain "
               "http is allowed only with `dangerousInsecureTransportProtocol`")
    cases = [
        ("an https endpoint that redirects to http", "/redirected.json", manifest),
        ("an https manifest whose package is on http", "/plain-package.json", url),
    ]
    for name, path, plain in cases:
        asked = len(server.requests)
        line = check([secure.url(path)], cafile=tls / "ca.pem",
                     dangerousInsecureTransportProtocol=insecure)
        if insecure:
            assert line == (0, updated(url)), name
        else:
            assert line == (1, refused.format(plain)), name
            assert len(server.requests) == asked, name  # nothing was asked in the clear


# Failures that end the check at once.

MIB_1 = 1 << 20


@pytest.mark.parametrize("route,expected", [
    ({"body_size": 5000, "cut_after": 100}, "error: error reading response body for url ({})"),
    ({"body_size": MIB_1 + 1},
     "error: error reading response body for url ({}): the announced Content-Length 1048577 is "
     "larger than the limit of 1048576 bytes"),
    ({"body_size": MIB_1 + 1, "framing": "chunked"},
     "error: error reading response body for url ({}): the body is larger than the limit of "
     "1048576 bytes"),
    # The body of an answer outside 2xx is not the manifest: the next endpoint is asked.
    ({"status": 500, "body_size": 5000, "cut_after": 100}, None),
], ids=["cut short", "announced over 1 MiB", "over 1 MiB", "500 cut short"])
def test_a_manifest_body_that_cannot_be_read_ends_the_check(server, keys, check, route,
                                                            expected):
    url = publish(server, keys, path="/second.json")
    server.route("/first.json", route)
    first = server.url("/first.json")
    status, line = check([first, server.url("/second.json")])
    asked = [r["target"] for r in server.requests]
    if expected is None:
        assert (status, line) == (0, updated(url))
        return
    assert status == 1 and line.startswith(expected.format(first)), line
    assert asked == ["/first.json"]


def test_a_manifest_of_1_mib_is_read(server, keys, check):
    url = publish(server, keys)
    manifest = server.find("/latest.json")[0]["body"]
    server.route("/latest.json", {"body": manifest + " " * (MIB_1 - len(manifest))})
    assert check([server.url("/latest.json")]) == (0, updated(url))


@pytest.mark.parametrize("manifest,expected", [
    ({"version": "0.2\n\u001b[2J"},
     "error: invalid value for `version`: 0.2\\x0a\\x1b[2J: unexpected character"),
    ({"version": "0.2.0", "pub_date": "\u009b31mtoday\r", "url": "https://a/", "signature": "s"},
     "error: invalid value for `pub_date`: \\xc2\\x9b31mtoday\\x0d"),
])
def test_server_text_in_a_failure_stays_one_line(server, check, manifest, expected):
    server.route("/latest.json", {"body": json.dumps(manifest)})
    status, line = check([server.url("/latest.json")])  # the fixture checks: one line
    assert status == 1 and line.startswith(expected), line


# The download and the signature.

def test_download_failures(server, keys, check):
    publish(server, keys, package=None)
    assert check([server.url("/latest.json")]) == (
        1, "error: `Download request failed with status: 404 Not Found`")


def test_a_download_without_length(server, keys, check):
    url = publish(server, keys)
    server.route("/zembu.tar.gz", {"file": package_file(server), "framing": "close",
                                   "content_length": None})
    assert check([server.url("/latest.json")]) == (0, updated(url))


def test_signatures(server, keys, other_keys, check):
    endpoint = [server.url("/latest.json")]
    cases = [
        (keys.sign(PACKAGE, legacy=True), {}, None),
        (keys.sign(PACKAGE, "timestamp:1\tfile:zembu.tar.gz"), {}, None),
        (keys.sign(PACKAGE, "timestamp:1\tfile:zembu.tar.gz"), {"requireSignedVersion": True},
         "error: The update signature does not specify the version it was signed for, which "
         "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
         "`requireSignedVersion`."),
        (keys.sign(PACKAGE, "version:0.1.6"), {},
         "error: The update was signed for version 0.1.6 but the update endpoint announced "
         "version 0.1.5. The endpoint response may have been tampered with to force installing "
         "a different release."),
        (other_keys.sign(PACKAGE), {},
         "error: The signature was created with a different key than the one provided"),
        # A key rotation: the app trusts the old key and, in pubkeys, the new one.
        (other_keys.sign(PACKAGE), {"pubkeys": [other_keys.pubkey]}, None),
        (keys.sign(PACKAGE), {"pubkeys": [other_keys.pubkey]}, None),
        (other_keys.sign(PACKAGE), {"pubkey": other_keys.pubkey, "pubkeys": []}, None),
        (keys.sign(PACKAGE), {"pubkey": other_keys.pubkey, "pubkeys": []},
         "error: The signature was created with a different key than the one provided"),
        # Signatures that expire: a time to come, and one that has passed.
        (keys.sign(PACKAGE, "version:0.1.5\tfile:z.tar.gz\texpires:2999-01-01T00:00:00Z"), {},
         None),
        (keys.sign(PACKAGE, "version:0.1.5\tfile:z.tar.gz\texpires:2020-03-01T00:00:00Z"), {},
         "error: The update signature expired at 2020-03-01T00:00:00Z: a mirror may be serving "
         "a superseded release. Publish a newer release, or re-sign and re-publish this one."),
        (keys.sign(PACKAGE + b"!"), {}, "error: The signature verification failed"),
        ("bm90IGJhc2U2NA", {}, "error: "),
    ]
    for signature, options, expected in cases:
        url = publish(server, keys, signature=signature)
        status, line = check(endpoint, **options)
        if expected is None:
            assert (status, line) == (0, updated(url))
        else:
            assert status == 1 and line.startswith(expected), (signature, line)


def test_configuration_failures(server, check, tmp_path):
    assert check([]) == (1, "error: Updater does not have any endpoints set.")
    release = BUILD_DIR / "zembu-release"
    for args in (["check", "--bogus", "x"], ["check", "--config"], ["nothing"], []):
        assert subprocess.run([str(release), *args], capture_output=True).returncode == 2, args


# The system's proxies: GNOME's settings on a private session bus.

class Desktop:
    """A private session bus whose dconf holds GNOME's proxy settings: the environment of a
    program started on a GNOME desktop (GIO then asks GNOME's settings, and a PAC file goes
    to glib-networking's pacrunner, which the bus starts)."""

    def __init__(self, folder):
        runtime = folder / "runtime"
        runtime.mkdir(mode=0o700, parents=True)
        self.env = {"XDG_CONFIG_HOME": str(folder / "config"), "XDG_RUNTIME_DIR": str(runtime),
                    "XDG_CURRENT_DESKTOP": "GNOME"}
        # dconf-service and the pacrunner inherit the bus's environment.
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            env=dict(os.environ, **self.env))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()

    def set(self, schema, key, value):
        subprocess.run(["gsettings", "set", "org.gnome.system.proxy" + schema, key, str(value)],
                       check=True, env=dict(os.environ, **self.env))

    def close(self):
        self.bus.terminate()
        self.bus.wait()


class TinyProxy:
    """tinyproxy on a loopback port, logging each request it relays. It adds a "Via" header
    to what it relays, so a server sees which requests came through it."""

    def __init__(self, folder):
        self.port = closed_port()
        self.log = folder / "tinyproxy.log"
        config = folder / "tinyproxy.conf"
        config.write_text(f'Port {self.port}\nListen 127.0.0.1\nLogFile "{self.log}"\n'
                          "LogLevel Connect\nMaxClients 20\nTimeout 30\n")
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", str(config)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("tinyproxy did not start")

    def relayed(self):
        return self.log.read_text() if self.log.exists() else ""

    def close(self):
        self.process.terminate()
        self.process.wait()


@pytest.fixture
def tinyproxy(tmp_path):
    proxy = TinyProxy(tmp_path)
    yield proxy
    proxy.close()


def via(request):
    return dict(request["headers"]).get("Via", "")


def test_the_desktops_proxy_settings_are_used(server, keys, check, tinyproxy, tmp_path):
    url = publish(server, keys)
    server.route("/moved.json", {"redirect_chain": {"hops": 1, "to": "{server}/latest.json"}})
    endpoint = server.url("/moved.json")
    forward = ForwardProxy().start()
    # A proxy that refuses connections, then tinyproxy: the first is passed over.
    pac = ("function FindProxyForURL(url, host) { "
           f'return "PROXY 127.0.0.1:{closed_port()}; PROXY 127.0.0.1:{tinyproxy.port}"; }}')
    server.route("/proxy.pac", {"body": pac,
                                "headers": {"Content-Type": "application/x-ns-proxy-autoconfig"}})
    manual = [("", "mode", "manual"), (".http", "host", "127.0.0.1"),
              (".http", "port", tinyproxy.port)]
    everywhere = [("", "ignore-hosts", "[]")]  # GNOME ignores 127.0.0.0/8 by default
    cases = [
        ("manual", manual + everywhere, {}, "tinyproxy"),
        ("manual, but loopback is among the ignored hosts", manual, {}, None),
        ("automatic, with a PAC file", [("", "mode", "auto"),
                                        ("", "autoconfig-url", server.url("/proxy.pac"))]
         + everywhere, {}, "tinyproxy"),
        ("manual, and a proxy variable for this run", manual + everywhere,
         {"http_proxy": forward.url("")}, "forward"),
    ]
    try:
        for number, (name, settings, env, through) in enumerate(cases):
            desktop = Desktop(tmp_path / f"desktop-{number}")
            try:
                for schema, key, value in settings:
                    desktop.set(schema, key, value)
                relayed_before = tinyproxy.relayed()
                seen = len(server.requests)
                assert check([endpoint], env=dict(desktop.env, **env)) == (0, updated(url)), name
            finally:
                desktop.close()
            asked = [r for r in server.requests[seen:] if r["target"] != "/proxy.pac"]
            assert [r["target"] for r in asked] == ["/moved.json", "/latest.json",
                                                    "/zembu.tar.gz"], name
            relayed = tinyproxy.relayed()[len(relayed_before):]
            for request in asked:
                address = server.url(request["target"])
                assert ("tinyproxy" in via(request)) == (through == "tinyproxy"), (name, request)
                assert (f"GET {address} " in relayed) == (through == "tinyproxy"), (name, address)
                assert (address in [r["target"] for r in forward.requests]) == (
                    through == "forward"), (name, address)
    finally:
        forward.close()


def test_https_goes_through_the_desktops_https_proxy(tls, keys, check, tinyproxy, tmp_path):
    secure = Server(tls=(tls / "server.pem", tls / "server.key")).start()
    secure.files = tmp_path
    desktop = Desktop(tmp_path / "desktop")
    try:
        url = publish(secure, keys)
        for schema, key, value in [("", "mode", "manual"), (".https", "host", "127.0.0.1"),
                                   (".https", "port", tinyproxy.port), ("", "ignore-hosts", "[]")]:
            desktop.set(schema, key, value)
        assert check([secure.url("/latest.json")], env=desktop.env,
                     cafile=tls / "ca.pem") == (0, updated(url))
        # The endpoint and the package, each through a tunnel of tinyproxy's.
        assert tinyproxy.relayed().count(f"CONNECT 127.0.0.1:{secure.port} ") == 2
    finally:
        desktop.close()
        secure.close()


def test_a_pac_file_that_fails_is_one_line(server, keys, check, tmp_path):
    publish(server, keys)
    server.route("/proxy.pac", {"body": "function FindProxyForURL(url, host) { return ("})
    desktop = Desktop(tmp_path / "desktop")
    try:
        for key, value in [("mode", "auto"), ("autoconfig-url", server.url("/proxy.pac")),
                           ("ignore-hosts", "[]")]:
            desktop.set("", key, value)
        endpoint = server.url("/latest.json")
        assert check([endpoint], env=desktop.env) == (
            1, f"error: error sending request for url ({endpoint}): could not find the system's "
               "proxy for the address: Proxy resolver internal error.")
        assert {r["target"] for r in server.requests} == {"/proxy.pac"}  # nothing went out
    finally:
        desktop.close()


class Blackhole:
    """A loopback port where a connection never opens: its listener's one-place queue is
    taken, so the kernel drops each new connection's SYN."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.filler = socket.create_connection(("127.0.0.1", self.port))

    def close(self):
        self.filler.close()
        self.listener.close()


def test_a_proxy_that_never_answers_is_passed_over_after_the_connect_limit(
        server, keys, check, tinyproxy, tmp_path):
    # The program's own 30 s limit, in real time, for the endpoint only: its first proxy
    # never answers and is passed over for the second.
    url = publish(server, keys)
    hole = Blackhole()
    pac = ("function FindProxyForURL(url, host) { "
           f'var proxy = "PROXY 127.0.0.1:{tinyproxy.port}"; '
           'if (url.indexOf("latest.json") < 0) return proxy; '
           f'return "PROXY 127.0.0.1:{hole.port}; " + proxy; }}')
    server.route("/proxy.pac", {"body": pac})
    desktop = Desktop(tmp_path / "desktop")
    try:
        for key, value in [("mode", "auto"), ("autoconfig-url", server.url("/proxy.pac")),
                           ("ignore-hosts", "[]")]:
            desktop.set("", key, value)
        assert check([server.url("/latest.json")], env=desktop.env) == (0, updated(url))
        asked = [r for r in server.requests if r["target"] != "/proxy.pac"]
        assert [r["target"] for r in asked] == ["/latest.json", "/zembu.tar.gz"]
        assert all("tinyproxy" in via(r) for r in asked)
    finally:
        desktop.close()
        hole.close()
