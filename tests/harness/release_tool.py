"""What the release tests share: the app they release (its identifier, version and package
names), and the helpers that write its configuration and bundle record and read
zembu-release's results."""
import base64
import json
import pathlib
import shutil
import subprocess

from harness import SOURCE_DIR

VERSION = "1.4.2"
PLATFORM_KEY = "linux-x86_64"
PACKAGE = f"zembu-{VERSION}-{PLATFORM_KEY}.tar.gz"
TOP = "zembu"
RECORD = "zembu-bundle.json"
APP_ID = json.loads((SOURCE_DIR / "zembu.conf.json").read_text())["identifier"]
PROGRAM = shutil.which("true")  # an ELF program for this machine


def write_config(path, pubkeys, endpoint="https://h.example/latest.json"):
    """A configuration of the app being released that trusts `pubkeys` (public key files):
    the first as its pubkey, the others as its pubkeys."""
    keys = [base64.b64encode(pathlib.Path(key).read_bytes()).decode() for key in pubkeys]
    path.write_text(json.dumps({"identifier": APP_ID, "version": VERSION, "updater": {
        "endpoints": [endpoint], "requireSignedVersion": True, "pubkey": keys[0],
        "pubkeys": keys[1:]}}))
    return path


def write_record(root, version=VERSION):
    """The bundle record, as `cmake --install` writes it: every entry below the root."""
    paths = sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.name != RECORD)
    (root / RECORD).write_text(json.dumps(
        {"identifier": APP_ID, "version": version, "paths": paths}))


def verify(package, signature, public):
    return subprocess.run(["minisign", "-V", "-m", str(package), "-x", str(signature), "-p",
                           str(public)], capture_output=True, text=True, timeout=60)


def error_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("error: ")]
