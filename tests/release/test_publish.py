"""zembu-release pack, sign, manifest and publish, with keys made by minisign at test time
and packages read back by GNU tar and verified by minisign."""
import base64
import datetime
import gzip
import io
import json
import lzma
import os
import shutil
import stat
import subprocess
import tarfile
import time

import pathlib

import pytest

from harness.release_tool import (PACKAGE, PLATFORM_KEY, PROGRAM, RECORD, TOP, VERSION, error_lines,
                                  verify, write_record)

# The steps that read the configuration of the app being released.
APP_STEPS = {"pack", "sign", "manifest", "publish"}


@pytest.fixture
def release_tool(release_tool, app_config):
    """conftest's tool, releasing the app of `app_config` (it trusts the test key)."""

    def run(*args, **kwargs):
        if args and args[0] in APP_STEPS:
            args = (*args, "--config", app_config)
        return release_tool(*args, **kwargs)

    return run


@pytest.mark.parametrize("base_url", [
    "https://download.zembu.example/releases",
    "https://download.zembu.example/releases/",
    "https://download.zembu.example/releases//",
])
def test_publish_writes_a_signed_package_and_its_manifest(release_tool, bundle, keys,
                                                          tmp_path, base_url):
    public, secret = keys
    out = tmp_path / "site"
    result = release_tool("publish", bundle, "--version", VERSION, "--base-url", base_url,
                          "--secret-key", secret, "--out", out, "--notes", "Faster start",
                          check=True)
    package, signature, manifest = out / PACKAGE, out / (PACKAGE + ".sig"), out / "latest.json"
    assert sorted(p.name for p in out.iterdir()) == sorted(
        [package.name, signature.name, manifest.name])
    lines = result.stdout.splitlines()
    assert lines[:3] == [str(package), str(signature), str(manifest)]
    size = package.stat().st_size
    assert lines[3:] == [f"package size: {size} bytes ({size / 1e6:.2f} MB)"]

    verified = verify(package, signature, public)
    assert verified.returncode == 0, verified.stderr
    trusted = [line for line in verified.stdout.splitlines()
               if line.startswith("Trusted comment: ")]
    assert trusted == [f"Trusted comment: version:{VERSION}\tfile:{PACKAGE}"]

    data = json.loads(manifest.read_text())
    assert set(data) == {"version", "notes", "pub_date", "platforms"}
    assert data["version"] == VERSION
    assert data["notes"] == "Faster start"
    published = datetime.datetime.fromisoformat(data["pub_date"].replace("Z", "+00:00"))
    assert published.tzinfo is not None
    assert abs(datetime.datetime.now(datetime.timezone.utc) - published).total_seconds() < 600
    entry = data["platforms"][PLATFORM_KEY]
    assert list(data["platforms"]) == [PLATFORM_KEY]
    assert entry["url"] == "https://download.zembu.example/releases/" + PACKAGE
    assert base64.b64decode(entry["signature"], validate=True) == signature.read_bytes()


def test_published_package_extracts_with_gnu_tar(release_tool, bundle, keys, tmp_path):
    _, secret = keys
    out = tmp_path / "site"
    release_tool("publish", bundle, "--version", VERSION, "--base-url", "https://h.example",
                 "--secret-key", secret, "--out", out, check=True)
    unpacked = tmp_path / "unpacked"
    unpacked.mkdir()
    subprocess.run(["tar", "-xzf", str(out / PACKAGE), "-C", str(unpacked)], check=True)
    top = unpacked / TOP
    assert (top / "zembu").read_bytes() == pathlib.Path(PROGRAM).read_bytes()
    assert stat.S_IMODE((top / "zembu").stat().st_mode) == 0o755
    assert stat.S_IMODE((top / "share/icons/icon.png").stat().st_mode) == 0o644
    assert (top / "share/icons/icon.png").read_bytes() == b"png" * 1000
    assert os.readlink(top / "current") == "zembu"
    assert stat.S_IMODE((top / "helper").stat().st_mode) == 0o755  # no set-uid


def test_publish_never_replaces_a_published_version(release_tool, bundle, keys, tmp_path):
    _, secret = keys
    out = tmp_path / "site"
    args = ["publish", bundle, "--version", VERSION, "--base-url", "https://h.example",
            "--secret-key", secret, "--out", out]
    release_tool(*args, check=True)
    before = {p.name: p.read_bytes() for p in out.iterdir()}
    (bundle / "share/b-notes.txt").write_text("other notes\n")
    again = release_tool(*args)
    assert again.returncode == 1
    assert len(error_lines(again.stderr)) == 1 and "already exists" in again.stderr
    assert {p.name: p.read_bytes() for p in out.iterdir()} == before


def test_publish_with_a_missing_secret_key_fails_before_writing(release_tool, bundle,
                                                                tmp_path):
    out = tmp_path / "site"
    result = release_tool("publish", bundle, "--version", VERSION, "--base-url",
                          "https://h.example", "--secret-key", tmp_path / "no.key", "--out", out)
    assert result.returncode == 1
    assert error_lines(result.stderr) == result.stderr.splitlines()
    assert len(error_lines(result.stderr)) == 1 and "no.key" in result.stderr
    assert not out.exists() or list(out.iterdir()) == []


def test_a_failed_signature_leaves_nothing_published(release_tool, bundle, tmp_path):
    # A file that is no minisign key: minisign fails, the package is removed again.
    key = tmp_path / "not-a-key"
    key.write_text("not a key\n")
    out = tmp_path / "site"
    result = release_tool("publish", bundle, "--version", VERSION, "--base-url",
                          "https://h.example", "--secret-key", key, "--out", out)
    assert result.returncode == 1
    assert len(error_lines(result.stderr)) == 1
    assert list(out.iterdir()) == []


def test_pack_is_reproducible(release_tool, bundle, tmp_path):
    first, second = tmp_path / "first.tar.gz", tmp_path / "second.tar.gz"
    release_tool("pack", bundle, first, check=True)
    time.sleep(1.1)  # a time stamp anywhere (gzip header, entries) would now differ
    os.utime(bundle / "zembu")
    release_tool("pack", bundle, second, check=True)
    assert first.read_bytes() == second.read_bytes()


@pytest.mark.parametrize("epoch, mtime", [(None, 0), ("1700000000", 1700000000)])
def test_pack_entries(release_tool, bundle, tmp_path, epoch, mtime):
    package = tmp_path / "out.tar.gz"
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch
    release_tool("pack", bundle, package, env=env, check=True)

    listed = subprocess.run(["tar", "-tzf", str(package)], check=True, capture_output=True,
                            text=True).stdout.splitlines()
    names = [name.rstrip("/") for name in listed]
    assert names == sorted(names)
    assert all(name == TOP or name.startswith(TOP + "/") for name in names)
    assert names == [TOP, f"{TOP}/current", f"{TOP}/helper", f"{TOP}/share",
                     f"{TOP}/share/b-notes.txt", f"{TOP}/share/icons",
                     f"{TOP}/share/icons/icon.png", f"{TOP}/zembu", f"{TOP}/zembu-bundle.json",
                     f"{TOP}/zembu-swap"]

    verbose = subprocess.run(["tar", "--numeric-owner", "-tvzf", str(package)], check=True,
                             capture_output=True, text=True).stdout.splitlines()
    assert all(line.split()[1] == "0/0" for line in verbose)
    with tarfile.open(package) as archive:
        for member in archive.getmembers():
            assert (member.uid, member.gid, member.uname, member.gname) == (0, 0, "", "")
            assert member.mtime == mtime
            assert member.mode & 0o7000 == 0
            assert member.isdir() or member.isfile() or member.issym()


@pytest.mark.parametrize("make, text", [
    (lambda root: os.mkfifo(root / "pipe"), "not a regular file"),
    (None, "inside the bundle"),
])
def test_pack_refuses(release_tool, bundle, tmp_path, make, text):
    out = tmp_path / "out.tar.gz"
    if make:
        make(bundle)
        write_record(bundle)
    else:
        out = bundle / "share" / "out.tar.gz"
    result = release_tool("pack", bundle, out)
    assert result.returncode == 1
    assert len(error_lines(result.stderr)) == 1 and text in result.stderr
    assert not out.exists()
    assert [p for p in out.parent.iterdir() if "partial" in p.name] == []


def test_sign_then_manifest(release_tool, bundle, keys, tmp_path):
    public, secret = keys
    package = tmp_path / "zembu.tar.gz"
    release_tool("pack", bundle, package, check=True)
    release_tool("sign", package, "--secret-key", secret, "--version", "2.0.0-rc.1+7",
                 check=True)
    signature = tmp_path / "zembu.tar.gz.sig"
    assert verify(package, signature, public).returncode == 0

    manifest = tmp_path / "latest.json"
    release_tool("manifest", "--version", "2.0.0-rc.1+7", "--url",
                 "https://h.example/zembu.tar.gz", "--signature-file", signature, "--out",
                 manifest, "--pub-date", "2024-02-29T23:59:59.5+05:30", check=True)
    data = json.loads(manifest.read_text())
    assert data == {
        "version": "2.0.0-rc.1+7",
        "notes": None,
        "pub_date": "2024-02-29T23:59:59.5+05:30",
        "platforms": {PLATFORM_KEY: {
            "url": "https://h.example/zembu.tar.gz",
            "signature": base64.b64encode(signature.read_bytes()).decode(),
        }},
    }

    # The manifest must announce the version the package was signed for.
    other = release_tool("manifest", "--version", "2.0.1", "--url", "https://h.example/z",
                         "--signature-file", signature, "--out", tmp_path / "other.json")
    assert other.returncode == 1 and "signed for version 2.0.0-rc.1+7" in other.stderr
    # Only a minisign signature file is carried.
    wrong = release_tool("manifest", "--version", "2.0.0-rc.1+7", "--url", "https://h.example/z",
                         "--signature-file", package, "--out", tmp_path / "other.json")
    assert wrong.returncode == 1 and "not a minisign signature" in wrong.stderr
    assert not (tmp_path / "other.json").exists()


GOOD_MANIFEST = ["manifest", "--version", "1.0.0", "--url", "https://h.example/p",
                 "--signature-file", "p.sig", "--out", "latest.json"]


@pytest.mark.parametrize("args", [
    [],
    ["pack"],
    ["pack", "bundle"],
    ["pack", "bundle", "out.tar.gz", "extra"],
    ["pack", "bundle", "out.tar.gz", "--level", "9"],
    ["sign", "p.tar.gz", "--version", "1.0.0"],
    ["sign", "p.tar.gz", "--secret-key", "k", "--version", "v1.0.0"],
    ["sign", "p.tar.gz", "--secret-key", "k", "--version", "1.0"],
    ["sign", "p.tar.gz", "--secret-key", "k", "--secret-key", "k", "--version", "1.0.0"],
    ["sign", "p.tar.gz", "--secret-key", "k", "--version"],
    GOOD_MANIFEST[:-2],
    GOOD_MANIFEST + ["--pub-date", "2024-02-30T00:00:00Z"],
    GOOD_MANIFEST + ["--pub-date", "2024-05-01 12:00:00"],
    ["publish", "b", "--version", "1.0.0", "--base-url", "https://h.example", "--out", "o"],
    ["publish", "b", "--version", "1.0.0", "--base-url", "https://h.example/?x=1",
     "--secret-key", "k", "--out", "o"],
    ["publish", "b", "--version", "1.0.0", "--base-url", "not a url", "--secret-key", "k",
     "--out", "o"],
    ["nonsense"],
])
def test_bad_usage(release_tool, tmp_path, args):
    result = release_tool(*args, cwd=tmp_path)
    assert result.returncode == 2, result.stderr
    assert "usage:" in result.stderr
    assert not (tmp_path / "o").exists()


# What pack and publish refuse: bundles that every app would refuse or that must not ship.

def secret_key(keys):
    return keys[1].read_text()


def remove(name):
    def make(root, keys):
        (root / name).unlink()
    return make


def link(name, target):
    def make(root, keys):
        (root / name).symlink_to(target)
    return make


def key_file(name, text):
    def make(root, keys):
        (root / name).write_text(text(keys))
    return make


def key_bytes(name, encode):
    """A file whose bytes are `encode` of the secret key file's text."""
    def make(root, keys):
        (root / name).write_bytes(encode(secret_key(keys)))
    return make


def tar_gz(text):
    """A compressed tar archive that holds the text as one of its members."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as archive:
        data = text.encode()
        member = tarfile.TarInfo("backup/minisign.key")
        member.size = len(data)
        archive.addfile(member, io.BytesIO(data))
    return out.getvalue()


def renamed_key(keys):
    """A secret key whose comment says nothing: found by its key line."""
    lines = secret_key(keys).splitlines(keepends=True)
    return "untrusted comment: release data\n" + "".join(lines[1:])


def encrypted_key(keys):
    folder = keys[1].parent / "encrypted"
    folder.mkdir(exist_ok=True)
    if not (folder / "s.key").exists():
        subprocess.run(["minisign", "-G", "-p", str(folder / "p.pub"), "-s",
                        str(folder / "s.key")], input="password\npassword\n", text=True,
                       check=True, capture_output=True, timeout=60)
    lines = (folder / "s.key").read_text().splitlines(keepends=True)
    return "untrusted comment: x\n" + "".join(lines[1:])


REFUSALS = [
    ("no record", remove(RECORD), f"not a bundle made by `cmake --install`: cannot read its "
                                  f"bundle record {RECORD}"),
    ("no program", remove("zembu"), "every app would refuse this bundle: "),
    ("no swap helper", remove("zembu-swap"), "every app would refuse this bundle: "),
    ("absolute link", link("share/passwd", "/etc/passwd"),
     "share/passwd: a link that leads out of the bundle (to /etc/passwd)"),
    ("link up and out", link("share/up", "../../outside"), "share/up: a link that leads out"),
    ("link out through a link to the root", lambda root, keys: (
        (root / "here").symlink_to("."), (root / "share/parent").symlink_to("../here/.."))[0],
     "share/parent: a link that leads out"),
    # The bundle's own check lets it through; the app's extraction of the package does not.
    ("link climbing through a link", lambda root, keys: (
        (root / "share/d").symlink_to("icons"), (root / "share/x").symlink_to("d/.."))[0],
     "every app would refuse this package: the update package has a link whose \"..\" passes "
     "through another link"),
    # Nor does a program that cannot start here, found by the app's own library check.
    ("a library this computer lacks", lambda root, keys: subprocess.run(
        ["patchelf", "--add-needed", "libzembu-nowhere.so.1", str(root / "zembu")], check=True,
        timeout=60),
     "every app would refuse this package: the update package is not a Zembu bundle for this "
     "computer: its zembu needs libzembu-nowhere.so.1, which this computer lacks"),
    ("secret key", key_file("share/minisign.key", secret_key),
     "share/minisign.key: a minisign secret key"),
    ("secret key with another name and comment", key_file("share/data.txt", renamed_key),
     "share/data.txt: a minisign secret key"),
    ("encrypted secret key", key_file("release.bin", encrypted_key),
     "release.bin: a minisign secret key"),
    ("secret key comment", key_file("k", lambda keys: "untrusted comment: minisign encrypted "
                                                      "secret key\nnot base64\n"),
     "k: a minisign secret key"),
    # Past the first 4 KiB, and in the middle of a line: the whole file is read.
    ("secret key after other data", key_file("share/notes.txt",
                                             lambda keys: "notes\n" * 2000 + secret_key(keys)),
     "share/notes.txt: a minisign secret key"),
    ("key line inside JSON", key_file("share/ci.json", lambda keys: json.dumps(
        {"padding": "x" * 5000, "signing": secret_key(keys).splitlines()[1]})),
     "share/ci.json: a minisign secret key"),
    ("comment line far down a file", key_file("share/log.txt", lambda keys: "line\n" * 3000 +
                                              "untrusted comment: minisign secret key\n"),
     "share/log.txt: a minisign secret key"),
    # Files are read in pieces of 1 MiB: a key line or a comment across two of them.
    ("key line across pieces", key_file("share/big.txt", lambda keys: "x" * (2**20 - 100) +
                                        "\n" + secret_key(keys).splitlines()[1] + "\n"),
     "share/big.txt: a minisign secret key"),
    ("comment across pieces", key_file("share/big.log", lambda keys: "y" * (2**20 - 10) +
                                       "\nuntrusted comment: minisign secret key"),
     "share/big.log: a minisign secret key"),
    ("a key line alone", key_file("share/k.b64", lambda keys: secret_key(keys).splitlines()[1]),
     "share/k.b64: a minisign secret key"),
    # Copies that are not the key's text as it is: compressed, and UTF-16 of either order.
    ("gzip copy", key_bytes("share/key.gz", lambda text: gzip.compress(text.encode())),
     "share/key.gz: a minisign secret key"),
    ("xz copy", key_bytes("share/key.xz", lambda text: lzma.compress(text.encode())),
     "share/key.xz: a minisign secret key"),
    ("in a compressed tar archive", key_bytes("share/backup.tar.gz", tar_gz),
     "share/backup.tar.gz: a minisign secret key"),
    ("UTF-16 copy", key_bytes("share/key.txt", lambda text: text.encode("utf-16")),
     "share/key.txt: a minisign secret key"),
    ("UTF-16 big-endian copy at an odd offset",
     key_bytes("share/key16.txt", lambda text: b"x" + text.encode("utf-16-be")),
     "share/key16.txt: a minisign secret key"),
]


@pytest.mark.parametrize("name,make,text", REFUSALS, ids=[case[0] for case in REFUSALS])
@pytest.mark.parametrize("command", ["pack", "publish"])
def test_pack_and_publish_refuse_a_bundle(release_tool, bundle, keys, tmp_path, command, name,
                                          make, text):
    make(bundle, keys)
    if (bundle / RECORD).exists():
        write_record(bundle)  # listed, so that only what the case makes is wrong
    out = tmp_path / "site"
    out.mkdir()
    if command == "pack":
        result = release_tool("pack", bundle, out / PACKAGE)
    else:
        result = release_tool("publish", bundle, "--version", VERSION, "--base-url",
                              "https://h.example", "--secret-key", keys[1], "--out", out)
    assert result.returncode == 1, result.stderr
    assert error_lines(result.stderr) == result.stderr.splitlines()
    assert len(error_lines(result.stderr)) == 1 and text in result.stderr, result.stderr
    assert list(out.iterdir()) == []


def test_public_keys_and_signatures_are_no_secret_keys(release_tool, bundle, keys, tmp_path):
    public, secret = keys
    shutil.copy(public, bundle / "share/minisign.pub")
    signed = tmp_path / "notes.txt"
    signed.write_text("notes\n")
    subprocess.run(["minisign", "-S", "-s", str(secret), "-m", str(signed)], check=True,
                   capture_output=True, timeout=60)
    shutil.copy(tmp_path / "notes.txt.minisig", bundle / "share/notes.txt.minisig")
    (bundle / "share/comment.txt").write_text("untrusted comment: see minisign secret key\n")
    (bundle / "share/inside").symlink_to("../zembu")
    # Compressed and UTF-16 files are searched, and found clean.
    (bundle / "share/changes.gz").write_bytes(gzip.compress(b"notes\n" * 50000))
    (bundle / "share/public.txt").write_bytes(public.read_text().encode("utf-16"))
    (bundle / "share/random.bin").write_bytes(os.urandom(300000))
    write_record(bundle)
    release_tool("pack", bundle, tmp_path / "out.tar.gz", check=True)


@pytest.mark.parametrize("command", ["pack", "publish"])
def test_the_version_must_be_the_bundles_own(release_tool, bundle, keys, tmp_path, command):
    # A forgotten version bump: the bundle still says 1.4.1.
    write_record(bundle, "1.4.1")
    out = tmp_path / "site"
    if command == "pack":
        args = ["pack", bundle, tmp_path / "out.tar.gz", "--version", VERSION]
    else:
        args = ["publish", bundle, "--version", VERSION, "--base-url", "https://h.example",
                "--secret-key", keys[1], "--out", out]
    result = release_tool(*args)
    assert result.returncode == 1
    assert error_lines(result.stderr) == [
        f"error: {bundle}: the bundle is version 1.4.1 (its {RECORD}), not {VERSION}; set the "
        "version in the configuration, build and install the bundle again"]
    assert not (tmp_path / "out.tar.gz").exists() and not (out / PACKAGE).exists()


def test_publish_refuses_plain_http_unless_asked(release_tool, bundle, keys, tmp_path):
    out = tmp_path / "site"
    args = ["publish", bundle, "--version", VERSION, "--base-url", "http://h.example/",
            "--secret-key", keys[1], "--out", out]
    refused = release_tool(*args)
    assert refused.returncode == 2
    assert "base URL http://h.example/: not https" in refused.stderr
    assert not out.exists()
    release_tool(*args, "--allow-http", check=True)
    entry = json.loads((out / "latest.json").read_text())["platforms"][PLATFORM_KEY]
    assert entry["url"] == f"http://h.example/{PACKAGE}"


def test_publish_refuses_a_version_not_newer_than_the_folders(release_tool, bundle, keys,
                                                              tmp_path):
    out = tmp_path / "site"

    def publish(version):
        write_record(bundle, version)
        return release_tool("publish", bundle, "--version", version, "--base-url",
                            "https://h.example", "--secret-key", keys[1], "--out", out)

    assert publish(VERSION).returncode == 0
    manifest = (out / "latest.json").read_bytes()
    for older in ("1.4.1", "1.4.2-rc.1"):
        result = publish(older)
        assert result.returncode == 1
        assert error_lines(result.stderr) == [
            f"error: {out / 'latest.json'} announces version {VERSION}, and {older} is not "
            "newer: no app would install it; publish a newer version"]
        assert (out / "latest.json").read_bytes() == manifest
        assert not any(older in p.name for p in out.iterdir())
    assert publish("1.4.2+1").returncode == 0
    assert json.loads((out / "latest.json").read_text())["version"] == "1.4.2+1"

    (out / "latest.json").write_text("<html>")
    result = publish("1.5.0")
    assert result.returncode == 1 and "cannot tell which version it announces" in result.stderr


def test_pack_modes_do_not_depend_on_the_umask(release_tool, bundle, tmp_path):
    # A bundle installed under umask 077.
    for path in [bundle, *bundle.rglob("*")]:
        if path.is_symlink():
            continue
        mode = stat.S_IMODE(path.stat().st_mode)
        path.chmod(mode & 0o700)
    package = tmp_path / "out.tar.gz"
    release_tool("pack", bundle, package, check=True)
    with tarfile.open(package) as archive:
        modes = {m.name: m.mode for m in archive.getmembers() if not m.issym()}
    assert modes == {
        TOP: 0o755, f"{TOP}/share": 0o755, f"{TOP}/share/icons": 0o755,
        f"{TOP}/zembu": 0o755, f"{TOP}/zembu-swap": 0o755, f"{TOP}/helper": 0o755,
        f"{TOP}/share/icons/icon.png": 0o644, f"{TOP}/share/b-notes.txt": 0o644,
        f"{TOP}/{RECORD}": 0o644,
    }


def debug_sections_size(program):
    """The bytes of the .debug_* sections, as readelf lists them."""
    listing = subprocess.run(["readelf", "-S", "-W", str(program)], capture_output=True,
                             text=True, check=True).stdout
    total = 0
    for line in listing.splitlines():
        fields = line.replace("[ ", "[").split()
        if len(fields) > 5 and fields[1].startswith(".debug_"):
            total += int(fields[5], 16)
    return total


@pytest.mark.parametrize("unstripped", [[], ["zembu"], ["zembu", "lib/plugin.so"]],
                         ids=["stripped", "program", "program and library"])
@pytest.mark.parametrize("command", ["pack", "publish"])
def test_programs_with_debug_information_are_named_but_packed(release_tool, bundle, keys,
                                                              tmp_path, command, unstripped):
    source = tmp_path / "main.c"
    source.write_text("int main(void) { return 0; }\n")
    for name in unstripped:
        (bundle / name).parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cc", "-g", "-o", str(bundle / name), str(source)], check=True)
    write_record(bundle)
    out = tmp_path / "site"
    if command == "pack":
        out.mkdir()
        result = release_tool("pack", bundle, out / PACKAGE)
    else:
        result = release_tool("publish", bundle, "--version", VERSION, "--base-url",
                              "https://h.example", "--secret-key", keys[1], "--out", out)
    assert result.returncode == 0, result.stderr
    assert (out / PACKAGE).is_file()
    expected = [f"warning: {bundle / name} carries {debug_sections_size(bundle / name)} bytes "
                "of debug information, which every user would download; install the bundle "
                "with `cmake --install build --strip` and keep the debug information beside "
                "the release" for name in sorted(unstripped, key=lambda n: str(bundle / n))]
    assert result.stderr.splitlines() == expected
