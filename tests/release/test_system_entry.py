"""install-desktop-entry --system: run as root by an administrator for a bundle that only
root can change, it adds the app for every user and installs the polkit action whose
exec.path is the bundle's swap helper; for any other bundle it refuses and writes nothing."""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ET

import pytest

from harness import SOURCE_DIR

CONFIG = json.loads((SOURCE_DIR / "zembu.conf.json").read_text())
APP_ID = CONFIG["identifier"]
ACTION = f"{APP_ID}.update"
POLICY = f"usr/share/polkit-1/actions/{ACTION}.policy"
ENTRY = f"usr/local/share/applications/{APP_ID}.desktop"
DTD = pathlib.Path("/usr/share/polkit-1/policyconfig-1.dtd")
EXEC_PATH = "org.freedesktop.policykit.exec.path"

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the administrator runs it as root")


def root_alone(path):
    return all(os.lstat(p).st_uid == 0 and not os.lstat(p).st_mode & 0o022
               for p in [path, *path.parents])


@pytest.fixture
def bundle(build_dir):
    """A bundle installed by `cmake --install` into a new folder under /opt, all root's."""
    if not root_alone(pathlib.Path("/opt")):
        pytest.skip("/opt is not root's alone here")
    opt = pathlib.Path(tempfile.mkdtemp(prefix="zembu-system-entry-", dir="/opt"))
    try:
        opt.chmod(0o755)
        prefix = opt / "zembu"
        done = subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stdout + done.stderr
        yield prefix
    finally:
        shutil.rmtree(opt, ignore_errors=True)


def run_system(bundle, destdir, user=None, *options):
    command = [str(bundle / "install-desktop-entry"), "--system", *options]
    if user:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
    return subprocess.run(command, capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, DESTDIR=str(destdir)))


def test_installs_the_entry_for_everyone_and_the_update_action(bundle, tmp_path):
    for _ in range(2):  # a second run is harmless and writes the same
        done = run_system(bundle, tmp_path)
        assert done.returncode == 0, done.stderr
    policy = tmp_path / POLICY
    assert str(policy) in done.stdout
    assert policy.stat().st_mode & 0o777 == 0o644
    if shutil.which("xmllint"):
        valid = subprocess.run(["xmllint", "--noout", "--nonet", "--dtdvalid", str(DTD),
                                str(policy)], capture_output=True, text=True)
        assert valid.returncode == 0, valid.stderr
    actions = ET.parse(policy).getroot().findall("action")
    assert [a.get("id") for a in actions] == [ACTION]
    action = actions[0]
    assert action.findtext("message") == f"Authentication is required to update {CONFIG['name']}"
    annotations = {a.get("key"): a.text for a in action.iter("annotate")}
    assert annotations == {EXEC_PATH: str(bundle / "zembu-swap")}
    defaults = {d.tag: d.text for d in action.find("defaults")}
    # Asked every time: a kept authorisation would let the user's own app (any code it runs)
    # act as root again for minutes without asking.
    assert defaults == {"allow_any": "auth_admin", "allow_inactive": "auth_admin",
                        "allow_active": "auth_admin"}

    entry = tmp_path / ENTRY
    validated = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True,
                               text=True)
    assert validated.returncode == 0, validated.stdout
    assert f'Exec="{bundle / "zembu"}"' in entry.read_text().splitlines()
    leftovers = [p.name for p in (tmp_path / POLICY).parent.iterdir() if p.name.startswith(".")]
    assert leftovers == []


def files_below(folder):
    """The files and links below `folder`, but the desktop database's cache."""
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*")
                  if not p.is_dir() and p.name != "mimeinfo.cache")


def test_remove_takes_away_the_entry_the_icons_and_the_action(bundle, tmp_path):
    assert run_system(bundle, tmp_path).returncode == 0
    added = files_below(tmp_path)
    assert POLICY in added and ENTRY in added
    assert any("/icons/hicolor/" in path for path in added)
    removed = run_system(bundle, tmp_path, None, "--remove")
    assert removed.returncode == 0, removed.stderr
    for path in added:
        assert f"removed {tmp_path / path}" in removed.stdout
    assert files_below(tmp_path) == []
    # An ordinary user cannot take away what the administrator added.
    assert run_system(bundle, tmp_path).returncode == 0
    tmp_path.chmod(0o755)
    refused = run_system(bundle, tmp_path, "nobody", "--remove")
    assert refused.returncode == 1
    assert "--system must be run as root" in refused.stderr
    assert files_below(tmp_path) == added


@pytest.mark.parametrize("case, why", [
    ("bundle of another user", "must belong to root"),
    ("helper of another user", "must belong to root"),
    ("bundle writable by its group", "must belong to root"),
    ("a folder above writable by others", "must belong to root"),
    ("run by an ordinary user", "--system must be run as root"),
])
def test_refuses_a_bundle_another_user_could_change(bundle, tmp_path, case, why):
    user = None
    if case == "bundle of another user":
        os.chown(bundle, 65534, 65534)
    elif case == "helper of another user":
        os.chown(bundle / "zembu-swap", 65534, 0)
    elif case == "bundle writable by its group":
        bundle.chmod(0o775)
    elif case == "a folder above writable by others":
        bundle.parent.chmod(0o777)
    else:
        user = "nobody"
        tmp_path.chmod(0o777)
    done = run_system(bundle, tmp_path / "root", user)
    assert done.returncode == 1
    assert why in done.stderr
    assert not (tmp_path / "root").exists()
