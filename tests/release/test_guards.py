"""What zembu-release refuses because every installed app would fail on it, and what a
release needs beyond one key and one platform: only keys the app trusts sign (and a key
rotation), the manifest step checks what publish checks, a package is never overwritten or
larger than apps download, Ctrl-C at minisign's prompt leaves nothing, a second platform joins
the release, publish --against-live reads what the app's endpoint serves, and signatures that
expire. Keys are made by minisign at test time."""
import base64
import datetime
import json
import os
import pty
import select
import subprocess
import time

import pytest

from harness import certs
from harness.release_tool import (PACKAGE, PLATFORM_KEY, VERSION, error_lines, verify, write_config,
                                  write_record)
from harness.update_servers import Server

OTHER_PLATFORM = "linux-aarch64"
PASSWORD = "correct horse"


def make_keys(folder, password=None):
    folder.mkdir(parents=True, exist_ok=True)
    public, secret = folder / "minisign.pub", folder / "minisign.key"
    args = ["minisign", "-G", "-p", str(public), "-s", str(secret)]
    if password is None:
        subprocess.run(args + ["-W"], check=True, capture_output=True, timeout=60)
    else:
        subprocess.run(args, input=f"{password}\n{password}\n", text=True, check=True,
                       capture_output=True, timeout=60)
    return public, secret


@pytest.fixture(scope="module")
def new_keys(tmp_path_factory):
    """A second key pair: the new key of a rotation, or a key the app does not trust."""
    return make_keys(tmp_path_factory.mktemp("new-keys"))


def publish_args(bundle, out, secret, config, *extra, version=VERSION):
    return ["publish", bundle, "--version", version, "--base-url", "https://h.example",
            "--secret-key", secret, "--out", out, "--config", config, *extra]


def files_in(folder):
    """Every file in `folder` (none when it does not exist), temporary ones included."""
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else []


def sign_with_minisign(secret, package, comment):
    """A signature file made by minisign itself, with any trusted comment."""
    signature = package.parent / (package.name + ".minisig")
    subprocess.run(["minisign", "-S", "-s", str(secret), "-m", str(package), "-x",
                    str(signature), "-t", comment], check=True, capture_output=True, timeout=60)
    return signature


def with_signatures(manifest, secret, folder, comment=f"version:{VERSION}"):
    """`manifest` with each platform's signature made with `secret`, as another run of
    publish signed its package."""
    for key, entry in (manifest.get("platforms") or {}).items():
        package = folder / f"{key}.tar.gz"
        package.write_bytes(key.encode())
        signature = sign_with_minisign(secret, package, comment).read_bytes()
        entry["signature"] = base64.b64encode(signature).decode()
    return manifest


def trusted_comment(package, signature, public):
    verified = verify(package, signature, public)
    assert verified.returncode == 0, verified.stderr
    lines = [line for line in verified.stdout.splitlines() if line.startswith("Trusted comment: ")]
    return lines[0].removeprefix("Trusted comment: ")


def manifest_of(version, platforms, notes=None, pub_date="2026-12-01T10:00:00Z"):
    """A manifest as another run of publish wrote it."""
    return {"version": version, "notes": notes, "pub_date": pub_date, "platforms": {
        key: {"url": f"https://h.example/zembu-{version}-{key}.tar.gz",
              "signature": base64.b64encode(f"signature of {key}".encode()).decode()}
        for key in platforms}}


# Keys: only a key the app trusts signs, and a rotation from the old key to the new one.

TRUST = [
    ("the old key signs for an app that trusts it", ["old"], "old", True),
    ("the new key signs for an app that trusts both", ["old", "new"], "new", True),
    ("the old key signs for an app that trusts both", ["old", "new"], "old", True),
    ("the new key signs for an app that trusts only the old", ["old"], "new", False),
    ("the old key signs once the app has dropped it", ["new"], "old", False),
]


@pytest.mark.parametrize("name,trusted,signer,accepted", TRUST, ids=[c[0] for c in TRUST])
@pytest.mark.parametrize("command", ["sign", "publish"])
def test_only_a_key_the_app_trusts_signs(release_tool, bundle, keys, new_keys, tmp_path, command,
                                         name, trusted, signer, accepted):
    pairs = {"old": keys, "new": new_keys}
    config = write_config(tmp_path / "app.json", [pairs[key][0] for key in trusted])
    public, secret = pairs[signer]
    out = tmp_path / "site"
    if command == "sign":
        out.mkdir()
        package = out / PACKAGE
        release_tool("pack", bundle, package, "--config", config, check=True)
        result = release_tool("sign", package, "--secret-key", secret, "--version", VERSION,
                              "--config", config)
        signature = out / (PACKAGE + ".sig")
        written = [PACKAGE, PACKAGE + ".sig"] if accepted else [PACKAGE]
    else:
        result = release_tool(*publish_args(bundle, out, secret, config))
        package, signature = out / PACKAGE, out / (PACKAGE + ".sig")
        written = sorted([PACKAGE, PACKAGE + ".sig", "latest.json"]) if accepted else []
    if accepted:
        assert result.returncode == 0, result.stderr
        assert verify(package, signature, public).returncode == 0
    else:
        assert result.returncode == 1
        assert error_lines(result.stderr) == result.stderr.splitlines()
        assert len(error_lines(result.stderr)) == 1
        assert "does not trust the key that made this signature" in result.stderr
    assert files_in(out) == written


# The manifest step on its own checks what publish checks.

@pytest.fixture
def signed(release_tool, bundle, keys, new_keys, app_config, tmp_path):
    """A packed bundle and its signatures: by the trusted key (as sign makes it), by a key the
    app does not trust, without a version, and expired."""
    package = tmp_path / PACKAGE
    release_tool("pack", bundle, package, "--config", app_config, check=True)
    release_tool("sign", package, "--secret-key", keys[1], "--version", VERSION, "--config",
                 app_config, check=True)
    signatures = {"trusted": tmp_path / (PACKAGE + ".sig")}
    for name, secret, comment in [
            ("foreign key", new_keys[1], f"version:{VERSION}\tfile:{PACKAGE}"),
            ("no version", keys[1], f"timestamp:1700000000\tfile:{PACKAGE}"),
            ("expired", keys[1], f"version:{VERSION}\tfile:{PACKAGE}"
                                 "\texpires:2020-01-01T00:00:00Z")]:
        made = sign_with_minisign(secret, package, comment)
        signatures[name] = made.rename(tmp_path / f"{name}.sig")
    return signatures


MANIFEST_REFUSALS = [
    ("an older version over a newer latest.json", "trusted", "https://h.example/p.tar.gz", [],
     "1.5.0", "latest.json announces version 1.5.0, and 1.4.2 is not newer"),
    ("the same version over its own platform", "trusted", "https://h.example/p.tar.gz", [],
     VERSION, f"already announces version {VERSION} for {PLATFORM_KEY}"),
    ("an http package URL", "trusted", "http://h.example/p.tar.gz", [], None,
     "package URL http://h.example/p.tar.gz: not https"),
    ("a signature by a foreign key", "foreign key", "https://h.example/p.tar.gz", [], None,
     "does not trust the key that made this signature"),
    ("a signature without a version", "no version", "https://h.example/p.tar.gz", [], None,
     "the signature does not name the version it was signed for"),
    ("an expired signature", "expired", "https://h.example/p.tar.gz", [], None,
     "The update signature expired at 2020-01-01T00:00:00Z"),
]


@pytest.mark.parametrize("name,signature,url,extra,announced,text", MANIFEST_REFUSALS,
                         ids=[c[0] for c in MANIFEST_REFUSALS])
def test_the_manifest_step_refuses_what_publish_refuses(release_tool, signed, app_config, tmp_path,
                                                        name, signature, url, extra, announced,
                                                        text):
    out = tmp_path / "site" / "latest.json"
    out.parent.mkdir()
    if announced:
        out.write_text(json.dumps(manifest_of(announced, [PLATFORM_KEY])))
    before = files_in(out.parent), out.read_bytes() if out.exists() else None
    result = release_tool("manifest", "--version", VERSION, "--url", url, "--signature-file",
                          signed[signature], "--out", out, "--config", app_config, *extra)
    assert result.returncode == 1, result.stderr
    assert len(error_lines(result.stderr)) == 1 and text in result.stderr, result.stderr
    assert (files_in(out.parent), out.read_bytes() if out.exists() else None) == before


def test_the_manifest_step_takes_http_only_when_allowed(release_tool, signed, app_config,
                                                        tmp_path):
    out = tmp_path / "latest.json"
    release_tool("manifest", "--version", VERSION, "--url", "http://h.example/p.tar.gz",
                 "--signature-file", signed["trusted"], "--out", out, "--config", app_config,
                 "--allow-http", check=True)
    assert json.loads(out.read_text())["platforms"][PLATFORM_KEY]["url"] == \
        "http://h.example/p.tar.gz"


# Packages: never overwritten unless asked, never larger than apps download.

def test_pack_replaces_a_package_only_with_force(release_tool, bundle, app_config, tmp_path):
    package = tmp_path / PACKAGE
    release_tool("pack", bundle, package, "--config", app_config, check=True)
    published = package.read_bytes()
    (bundle / "share/b-notes.txt").write_text("changed after publishing\n")
    again = release_tool("pack", bundle, package, "--config", app_config)
    assert again.returncode == 1
    assert error_lines(again.stderr) == [
        f"error: {package} already exists: a package may already be published under this "
        "name (pass --force to replace it)"]
    assert package.read_bytes() == published
    release_tool("pack", bundle, package, "--config", app_config, "--force", check=True)
    assert package.read_bytes() != published
    assert files_in(tmp_path) == sorted(["bundle", PACKAGE])


@pytest.mark.parametrize("command", ["pack", "publish"])
def test_a_package_over_the_apps_limit_is_refused(build_dir, bundle, keys, app_config, tmp_path,
                                                  command):
    """The test build's limit is 1 MiB (the apps' is 1 GiB): random data does not compress."""
    tool = build_dir / "zembu-release-small-limit"
    out = tmp_path / "site"
    out.mkdir()

    def run(size):
        (bundle / "share/data.bin").write_bytes(os.urandom(size))
        write_record(bundle)
        args = (["pack", bundle, out / PACKAGE, "--force"] if command == "pack" else
                publish_args(bundle, out, keys[1], app_config))
        return subprocess.run([str(tool), *map(str, args), *(
            ["--config", str(app_config)] if command == "pack" else [])],
            capture_output=True, text=True, timeout=120)

    refused = run(1536 * 1024)
    assert refused.returncode == 1
    assert error_lines(refused.stderr) == [
        f"error: {out / PACKAGE}: the package is larger than 1048576 bytes, the most an app "
        "downloads; every app would refuse it"]
    assert files_in(out) == []
    accepted = run(512 * 1024)
    assert accepted.returncode == 0, accepted.stderr
    assert PACKAGE in files_in(out)


def test_ctrl_c_at_the_password_prompt_leaves_nothing(build_dir, bundle, tmp_path):
    """minisign asks for the key's password on the terminal; Ctrl-C there ends it, and the
    next try publishes the version."""
    public, secret = make_keys(tmp_path / "keys", PASSWORD)
    config = write_config(tmp_path / "app.json", [public])
    out = tmp_path / "site"
    args = [str(build_dir / "zembu-release"), *map(str, publish_args(bundle, out, secret, config))]
    pid, terminal = pty.fork()
    if pid == 0:  # the child, on the new terminal
        os.execv(args[0], args)
    seen = b""
    deadline = time.monotonic() + 60
    while b"Password" not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([terminal], [], [], 1)
        if ready:
            seen += os.read(terminal, 4096)
    assert b"Password" in seen, seen
    os.write(terminal, b"\x03")  # Ctrl-C: SIGINT to the terminal's foreground processes
    while True:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    _, status = os.waitpid(pid, 0)
    os.close(terminal)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1, (status, seen)
    assert b"minisign ended by signal 2" in seen, seen
    assert files_in(out) == []

    again = subprocess.run(args, input=PASSWORD + "\n", capture_output=True, text=True,
                           timeout=120)
    assert again.returncode == 0, again.stderr
    assert files_in(out) == sorted([PACKAGE, PACKAGE + ".sig", "latest.json"])


def test_publish_refuses_an_out_folder_inside_the_bundle_before_making_it(
        release_tool, bundle, keys, app_config):
    out = bundle / "site" / "releases"
    result = release_tool(*publish_args(bundle, out, keys[1], app_config))
    assert result.returncode == 1
    assert error_lines(result.stderr) == [
        f"error: {out}: the package cannot be written inside the bundle"]
    assert not (bundle / "site").exists()


# One release, several platforms.

@pytest.mark.parametrize("command", ["publish", "manifest"])
def test_a_second_platform_joins_the_release(release_tool, bundle, keys, app_config, tmp_path,
                                             command):
    """The aarch64 build published 1.4.2 first; this build adds its own package."""
    out = tmp_path / "site"
    out.mkdir()
    first = with_signatures(manifest_of(VERSION, [OTHER_PLATFORM], notes="Faster start"), keys[1],
                   tmp_path)
    (out / "latest.json").write_text(json.dumps(first))
    if command == "publish":
        run = lambda: release_tool(*publish_args(bundle, out, keys[1], app_config))  # noqa: E731
    else:
        package = tmp_path / PACKAGE
        release_tool("pack", bundle, package, "--config", app_config, check=True)
        release_tool("sign", package, "--secret-key", keys[1], "--version", VERSION,
                     "--config", app_config, check=True)
        run = lambda: release_tool(  # noqa: E731
            "manifest", "--version", VERSION, "--url", "https://h.example/" + PACKAGE,
            "--signature-file", tmp_path / (PACKAGE + ".sig"), "--out", out / "latest.json",
            "--config", app_config)
    done = run()
    assert done.returncode == 0, done.stderr
    manifest = json.loads((out / "latest.json").read_text())
    assert list(manifest["platforms"]) == [OTHER_PLATFORM, PLATFORM_KEY]
    assert manifest["platforms"][OTHER_PLATFORM] == first["platforms"][OTHER_PLATFORM]
    assert (manifest["version"], manifest["notes"], manifest["pub_date"]) == (
        VERSION, "Faster start", first["pub_date"])
    written = (out / "latest.json").read_bytes()
    again = run()
    assert again.returncode == 1
    assert len(error_lines(again.stderr)) == 1
    assert (out / "latest.json").read_bytes() == written


# What the clients see: the manifest the app's own endpoint serves, over HTTPS.

@pytest.fixture(scope="module")
def tls(tmp_path_factory):
    return certs.make(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def live(tls):
    server = Server(tls=(tls["server.pem"], tls["server.key"])).start()
    yield server
    server.close()


LIVE = [
    ("a newer release", {"body": manifest_of("1.5.0", [PLATFORM_KEY])},
     "the update endpoint {endpoint} announces version 1.5.0, and 1.4.2 is not newer"),
    ("this release", {"body": manifest_of(VERSION, [PLATFORM_KEY])},
     f"the update endpoint {{endpoint}} already announces version {VERSION} for "
     f"{PLATFORM_KEY}"),
    ("this release under the app key", {"body": manifest_of(VERSION, [PLATFORM_KEY + "-app"])},
     f"already announces version {VERSION} for {PLATFORM_KEY}"),
    ("no manifest yet", {"status": 404},
     "cannot read the release manifest the app's update endpoint {endpoint} serves: Could not "
     "fetch a valid release JSON from the remote"),
    ("an older release", {"body": manifest_of("1.4.1", [PLATFORM_KEY])}, None),
    ("no update", {"status": 204}, None),
    ("this release for another platform",
     {"body": manifest_of(VERSION, [OTHER_PLATFORM], notes="Arm")}, None),
]


@pytest.mark.parametrize("name,answer,text", LIVE, ids=[c[0] for c in LIVE])
def test_publish_against_what_the_endpoint_serves(release_tool, bundle, keys, live, tls,
                                                   tmp_path, name, answer, text):
    endpoint = live.url("/latest.json")
    config = write_config(tmp_path / "app.json", [keys[0]], endpoint=endpoint)
    route = dict(answer)
    if "body" in route:
        body = with_signatures(json.loads(json.dumps(route["body"])), keys[1], tmp_path)
        route.update(body=json.dumps(body), headers={"Content-Type": "application/json"})
    live.route("/latest.json", route)
    out = tmp_path / "site"
    result = release_tool(*publish_args(bundle, out, keys[1], config, "--against-live",
                                        "--cafile", tls["ca.pem"]))
    assert [r["target"] for r in live.requests] == ["/latest.json"]
    if text is not None:
        assert result.returncode == 1
        assert error_lines(result.stderr) == result.stderr.splitlines()
        assert len(error_lines(result.stderr)) == 1
        assert text.format(endpoint=endpoint) in result.stderr, result.stderr
        assert not out.exists()
        return
    assert result.returncode == 0, result.stderr
    manifest = json.loads((out / "latest.json").read_text())
    served = answer.get("body")
    if served and served["version"] == VERSION:
        assert list(manifest["platforms"]) == [OTHER_PLATFORM, PLATFORM_KEY]
        assert manifest["notes"] == "Arm"
    else:
        assert list(manifest["platforms"]) == [PLATFORM_KEY]


# Another platform's entry of the same release is published again only when every app would
# take it: its signature made by a key the app trusts, for this version, and its address https.
COPIED = [
    ("not a signature", lambda entry, keys, folder: entry.update(
        signature=base64.b64encode(b"not even a signature").decode()),
     f"platform {OTHER_PLATFORM}: not a minisign signature file"),
    ("plain http", lambda entry, keys, folder: entry.update(
        url=f"http://h.example/zembu-{VERSION}.tar.gz"), "not https"),
    ("a key the app does not trust", lambda entry, keys, folder: entry.update(
        signature=with_signatures({"platforms": {"x": {}}}, keys["new"], folder)["platforms"]["x"][
            "signature"]), "does not trust the key that made this signature"),
    ("another version", lambda entry, keys, folder: entry.update(
        signature=with_signatures({"platforms": {"x": {}}}, keys["own"], folder, "version:1.4.1")[
            "platforms"]["x"]["signature"]), "signed for version 1.4.1, not 1.4.2"),
]


@pytest.mark.parametrize("name,spoil,text", COPIED, ids=[c[0] for c in COPIED])
def test_publish_against_the_endpoint_checks_what_it_keeps(release_tool, bundle, keys, new_keys,
                                                          live, tls, tmp_path, name, spoil,
                                                          text):
    endpoint = live.url("/latest.json")
    config = write_config(tmp_path / "app.json", [keys[0]], endpoint=endpoint)
    served = with_signatures(manifest_of(VERSION, [OTHER_PLATFORM]), keys[1], tmp_path)
    spoil(served["platforms"][OTHER_PLATFORM], {"own": keys[1], "new": new_keys[1]}, tmp_path)
    live.route("/latest.json", {"body": json.dumps(served),
                                "headers": {"Content-Type": "application/json"}})
    out = tmp_path / "site"
    result = release_tool(*publish_args(bundle, out, keys[1], config, "--against-live",
                                        "--cafile", tls["ca.pem"]))
    assert result.returncode == 1
    assert len(error_lines(result.stderr)) == 1
    assert text in result.stderr, result.stderr
    assert files_in(out) == []


def test_publish_against_an_endpoint_it_cannot_trust(release_tool, bundle, keys, live, tmp_path):
    """Without the staging CA the endpoint's certificate is refused, as every app refuses it."""
    endpoint = live.url("/latest.json")
    config = write_config(tmp_path / "app.json", [keys[0]], endpoint=endpoint)
    live.route("/latest.json", {"status": 204})
    out = tmp_path / "site"
    result = release_tool(*publish_args(bundle, out, keys[1], config, "--against-live"))
    assert result.returncode == 1
    assert len(error_lines(result.stderr)) == 1
    assert f"cannot read the release manifest the app's update endpoint {endpoint}" in \
        result.stderr
    assert not out.exists()


# Signatures that expire.

def test_publish_with_an_expiry(release_tool, bundle, keys, app_config, tmp_path):
    out = tmp_path / "site"
    release_tool(*publish_args(bundle, out, keys[1], app_config, "--expires", "30"), check=True)
    fields = trusted_comment(out / PACKAGE, out / (PACKAGE + ".sig"), keys[0]).split("\t")
    assert fields[:2] == [f"version:{VERSION}", f"file:{PACKAGE}"]
    assert len(fields) == 3 and fields[2].startswith("expires:")
    expires = fields[2].removeprefix("expires:")
    assert expires.endswith("Z") and len(expires) == len("2027-03-01T00:00:00Z")
    at = datetime.datetime.fromisoformat(expires.replace("Z", "+00:00"))
    wanted = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=30)
    assert abs((at - wanted).total_seconds()) < 600
    # Without --expires the comment has no such field.
    plain = tmp_path / "plain"
    release_tool(*publish_args(bundle, plain, keys[1], app_config), check=True)
    assert "expires:" not in trusted_comment(plain / PACKAGE, plain / (PACKAGE + ".sig"), keys[0])


@pytest.mark.parametrize("args", [
    ["--expires", "0"],
    ["--expires", "-3"],
    ["--expires", "30d"],
    ["--expires", "36501"],
    ["--cafile", "ca.pem"],  # only with --against-live
])
def test_bad_usage_of_the_new_options(release_tool, bundle, keys, app_config, tmp_path, args):
    out = tmp_path / "site"
    result = release_tool(*publish_args(bundle, out, keys[1], app_config, *args))
    assert result.returncode == 2, result.stderr
    assert "usage:" in result.stderr
    assert not out.exists()
