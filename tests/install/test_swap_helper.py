"""The swap helper started as root, as pkexec starts it: it installs only a package signed
with its built-in key for a newer version, over the bundle it belongs to, when root alone can
change it and the folders above it; killed at any step it leaves a whole bundle at the
bundle path or in its backup folder. One update at a time per folder, through a lock that no
other account can open; a second helper never replaces a folder other than the one it checked."""
import base64
import grp
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

BUILD = pathlib.Path(os.environ.get("ZEMBU_BUILD_DIR", "../../build")).resolve()
HELPER = BUILD / "zembu-swap-test"  # the test update key built in
SHIM = BUILD / "libzembu-kill-shim.so"
KEY = BUILD / "tests" / "update-keys" / "minisign.key"
IDENTIFIER = "app.zembu.desktop"

OLD = {"share/old.txt": "old"}
NEW = {"share/new.txt": "new", "lib/a.so": "a" * 5000}

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the helper runs as root")


def trusted(path):
    """Whether root alone can change `path` and every folder above it."""
    path = pathlib.Path(path)
    for p in [path, *path.parents]:
        st = os.lstat(p)
        if st.st_uid != 0 or st.st_mode & 0o022:
            return False
    return True


MISSING = "libzembu-missing.so.1"


def make_bundle(root, version, files, needs_missing=False, prepare=None):
    """A whole bundle: a real program, the helper, `files`, and the record listing them. With
    `needs_missing`, the program needs a library that no computer has; `prepare(root)` may
    change the bundle before its record is written."""
    root.mkdir(parents=True)
    shutil.copy("/bin/true", root / "zembu")
    if needs_missing:
        subprocess.run(["patchelf", "--add-needed", MISSING, str(root / "zembu")], check=True)
    shutil.copy(HELPER, root / "zembu-swap")
    for name, content in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(content)
    if prepare:
        prepare(root)
    paths = sorted(str(p.relative_to(root)) for p in root.rglob("*"))
    record = {"identifier": IDENTIFIER, "version": version, "paths": paths}
    (root / "zembu-bundle.json").write_text(json.dumps(record))
    for p in [root, *root.rglob("*")]:
        p.chmod(0o755 if p.is_dir() or p.name in ("zembu", "zembu-swap") else 0o644)


def files_of(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def package(work, version, files, signed_version=None, more_fields="", needs_missing=False,
            prepare=None):
    """The package of a bundle of `version` and its base64 minisign signature, whose trusted
    comment names `signed_version` (default: the same), then `more_fields`."""
    source = work / "source"
    make_bundle(source / "zembu", version, files, needs_missing, prepare)
    expected = files_of(source / "zembu")
    path = work / f"zembu-{version}.tar.gz"
    subprocess.run(["tar", "-czf", str(path), "-C", str(source), "zembu"], check=True)
    shutil.rmtree(source)
    comment = f"version:{signed_version or version}\tfile:{path.name}{more_fields}"
    subprocess.run(["minisign", "-S", "-s", str(KEY), "-m", str(path), "-t", comment],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    signature = base64.b64encode(pathlib.Path(f"{path}.minisig").read_bytes()).decode()
    return path, signature, expected


# The work folders of the bundle named zembu.
OURS = re.compile(r"\.zembu-(current|update)-zembu\.[A-Za-z0-9]{6}")


def ours(folder):
    return sorted(p.name for p in folder.iterdir() if OURS.fullmatch(p.name))


@pytest.fixture
def opt():
    """A folder only root can change, with every folder above it: the administrator's /opt."""
    base = pathlib.Path("/opt")
    if not base.is_dir() or not trusted(base):
        pytest.skip("/opt is not root's alone here")
    path = pathlib.Path(tempfile.mkdtemp(prefix="zembu-helper-test-", dir=base))
    path.chmod(0o755)
    yield path
    shutil.rmtree(path)


@pytest.fixture
def installed(opt, tmp_path):
    """The 0.1.4 bundle at OPT/apps/zembu (group nogroup), and the packages to offer."""
    bundle = opt / "apps" / "zembu"
    make_bundle(bundle, "0.1.4", OLD)
    os.chown(bundle, 0, grp.getgrnam("nogroup").gr_gid)
    (opt / "apps").chmod(0o755)
    return bundle, files_of(bundle)


def run_helper(bundle, package_path, version, signature, env=None):
    with open(package_path, "rb") as stdin:
        return subprocess.run([str(bundle / "zembu-swap"), "install", version, signature],
                              stdin=stdin, capture_output=True, text=True, env=env, timeout=120)


@pytest.mark.parametrize("mode", [0o755, 0o750], ids=oct)
def test_installs_a_newer_signed_package_as_the_bundles_owner(installed, tmp_path, mode):
    bundle, _ = installed
    bundle.chmod(mode)
    path, signature, expected = package(tmp_path, "0.1.5", NEW)
    done = run_helper(bundle, path, "0.1.5", signature)
    assert (done.returncode, done.stdout, done.stderr) == (0, "swapped\n", "")
    assert files_of(bundle) == expected
    nogroup = grp.getgrnam("nogroup").gr_gid
    for p in [bundle, *bundle.rglob("*")]:
        st = os.lstat(p)
        assert (st.st_uid, st.st_gid) == (0, nogroup), p
        assert st.st_mode & 0o022 == 0, p
    assert bundle.stat().st_mode & 0o7777 == mode  # never wider than it was
    assert ours(bundle.parent) == []


def test_sweeps_up_what_a_killed_helper_left_and_nothing_else(installed, tmp_path):
    """A helper killed mid-update leaves a root-only staging folder (a partial tree, or the
    previous app after the exchange) or a backup folder holding the previous app, each named
    after its bundle; the next update of that bundle removes them. Another bundle's work
    folders (its backup may hold its only copy), unmarked ones, other entries and what a link
    leads to stay."""
    bundle, _ = installed
    parent = bundle.parent
    staging = parent / ".zembu-update-zembu.Ab12Cd"
    (staging / "lib").mkdir(parents=True)
    (staging / "lib" / "a.so").write_text("partial")
    (staging / "lib").chmod(0o500)
    backup = parent / ".zembu-current-zembu.Xy34Zw"
    shutil.copytree(bundle, backup / "current_app", symlinks=True)
    sibling = parent / ".zembu-current-zembu-beta.Xy34Zw"
    shutil.copytree(bundle, sibling / "current_app", symlinks=True)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "keep.txt").write_text("keep")
    kept = [".zembu-current-Xy34Zw", ".zembu-current-zembu-beta.Xy34Zw",
            ".zembu-update-zembu.Lnk000", ".zembu-update-zembu.toolong", "other-app"]
    (parent / ".zembu-update-zembu.Lnk000").symlink_to(elsewhere)
    for name in (".zembu-update-zembu.toolong", "other-app", ".zembu-current-Xy34Zw"):
        (parent / name).mkdir()
    for p in [staging, backup, sibling]:
        p.chmod(0o700)
    path, signature, expected = package(tmp_path, "0.1.5", NEW)
    done = run_helper(bundle, path, "0.1.5", signature)
    assert (done.returncode, done.stdout, done.stderr) == (0, "swapped\n", "")
    assert files_of(bundle) == expected
    assert sorted(p.name for p in parent.iterdir()) == sorted(kept + ["zembu"])
    assert (sibling / "current_app" / "zembu-bundle.json").is_file()
    assert (elsewhere / "keep.txt").read_text() == "keep"


@pytest.mark.parametrize("case", ["tampered", "older", "same version", "signed for another",
                                  "announced differs", "not base64", "expired",
                                  "needs a missing library"])
def test_refuses_what_its_key_and_the_record_do_not_allow(installed, tmp_path, case):
    bundle, before = installed
    version = {"older": "0.1.3", "same version": "0.1.4"}.get(case, "0.1.5")
    signed = "0.1.6" if case == "signed for another" else None
    expired = "\texpires:2020-01-01T00:00:00Z" if case == "expired" else ""
    path, signature, _ = package(tmp_path, version, NEW, signed, expired,
                                 needs_missing=case == "needs a missing library")
    announced = "0.1.6" if case == "announced differs" else version
    if case == "tampered":
        data = bytearray(path.read_bytes())
        data[len(data) // 2] ^= 1
        path.write_bytes(bytes(data))
    if case == "not base64":
        signature = "not a signature"
    done = run_helper(bundle, path, announced, signature)
    assert (done.returncode, done.stdout) == (1, "failed\n")
    assert done.stderr.startswith("zembu-swap: ")
    if case == "needs a missing library":
        assert done.stderr == (
            "zembu-swap: the update package is not a Zembu bundle for this computer: "
            f"its zembu needs {MISSING}, which this computer lacks\n")
    assert files_of(bundle) == before
    assert ours(bundle.parent) == []


def audited(marker):
    """A `prepare` of make_bundle: its zembu names an audit library at $ORIGIN/lib, whose
    constructor (and first audit call) would create `marker`."""
    def prepare(root):
        source = root.parent / "audit.c"
        source.write_text(
            "#include <stdio.h>\n"
            f"static void mark(void) {{ FILE* f = fopen(\"{marker}\", \"w\"); if (f) fclose(f); }}\n"
            "__attribute__((constructor)) static void init(void) { mark(); }\n"
            "unsigned la_version(unsigned v) { mark(); return v; }\n")
        (root / "lib").mkdir(exist_ok=True)
        subprocess.run(["cc", "-shared", "-fPIC", "-o", str(root / "lib" / "libzembuaudit.so"),
                        str(source)], check=True)
        main = root.parent / "main.c"
        main.write_text("int main(void) { return 0; }\n")
        subprocess.run(["cc", "-o", str(root / "zembu"), str(main),
                        "-Wl,--audit,libzembuaudit.so", "-Wl,-rpath,$ORIGIN/lib"], check=True)
        source.unlink()
        main.unlink()
    return prepare


def test_an_audit_library_never_runs_and_is_refused(installed, tmp_path):
    """The loader would run an audit library's code, as root here: the check reads the
    program's dynamic section first and refuses it, and nothing of the bundle runs."""
    bundle, before = installed
    marker = tmp_path / "audit-ran"
    path, signature, _ = package(tmp_path, "0.1.5", NEW, prepare=audited(marker))
    done = run_helper(bundle, path, "0.1.5", signature)
    assert (done.returncode, done.stdout) == (1, "failed\n")
    assert done.stderr == (
        "zembu-swap: the update package is not a Zembu bundle for this computer: its zembu "
        "names an audit library (DT_AUDIT), whose code the loader would run\n")
    assert not marker.exists()
    assert files_of(bundle) == before
    assert ours(bundle.parent) == []


def test_a_further_built_in_key_verifies(installed, tmp_path):
    """A helper built for a key rotation: another key as its pubkey, the test key among its
    pubkeys."""
    bundle, _ = installed
    shutil.copy(BUILD / "zembu-swap-rotated", bundle / "zembu-swap")
    path, signature, expected = package(tmp_path, "0.1.5", NEW)
    done = run_helper(bundle, path, "0.1.5", signature)
    assert (done.returncode, done.stdout, done.stderr) == (0, "swapped\n", "")
    assert files_of(bundle) == expected


@pytest.mark.parametrize("case", ["parent writable by others", "bundle writable by group",
                                  "helper of another user"])
def test_refuses_to_run_from_where_another_user_could_change_it(installed, tmp_path, case):
    bundle, before = installed
    path, signature, _ = package(tmp_path, "0.1.5", NEW)
    helper = bundle / "zembu-swap"
    if case == "parent writable by others":
        bundle.parent.chmod(0o777)
    elif case == "bundle writable by group":
        bundle.chmod(0o775)
    elif case == "helper of another user":
        os.chown(helper, 65534, 0)
    done = run_helper(bundle, path, "0.1.5", signature)
    assert (done.returncode, done.stdout) == (1, "failed\n")
    assert "must belong to root" in done.stderr
    assert files_of(bundle) == before
    assert ours(bundle.parent) == []


def test_started_through_a_link_it_replaces_only_its_own_bundle(installed, tmp_path):
    """A link another user made elsewhere: the helper goes by its own real path, which is
    root's, so it may run; but it replaces its own bundle, never the folder of the link."""
    bundle, _ = installed
    path, signature, expected = package(tmp_path, "0.1.5", NEW)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    link = elsewhere / "zembu-swap"
    link.symlink_to(bundle / "zembu-swap")
    with open(path, "rb") as stdin:
        done = subprocess.run([str(link), "install", "0.1.5", signature], stdin=stdin,
                              capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (0, "swapped\n", "")
    assert files_of(bundle) == expected
    assert sorted(p.name for p in elsewhere.iterdir()) == ["zembu-swap"]
    assert link.is_symlink()


@pytest.mark.parametrize("exchange", [True, False], ids=["exchange", "two-moves"])
def test_killed_at_every_step_leaves_a_whole_bundle(installed, tmp_path, exchange):
    bundle, old = installed
    parent = bundle.parent
    path, signature, new = package(tmp_path, "0.1.5", NEW)
    pristine = tmp_path / "pristine"
    shutil.copytree(bundle, pristine, symlinks=True)
    n = 0
    while True:
        n += 1
        assert n < 500
        for name in ours(parent) + [p.name for p in parent.iterdir() if "previous" in p.name]:
            shutil.rmtree(parent / name)
        shutil.rmtree(bundle, ignore_errors=True)
        shutil.copytree(pristine, bundle, symlinks=True)
        os.chown(bundle, 0, grp.getgrnam("nogroup").gr_gid)
        env = dict(os.environ, LD_PRELOAD=str(SHIM), ZEMBU_KILL_AT=str(n),
                   ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0")
        if not exchange:
            env["ZEMBU_NO_EXCHANGE"] = "1"
        done = run_helper(bundle, path, "0.1.5", signature, env=env)
        if done.returncode == 0:
            assert files_of(bundle) == new
            assert ours(parent) == []
            break
        assert done.returncode == -9, (n, done.returncode, done.stdout, done.stderr)
        if bundle.exists():
            assert files_of(bundle) in (old, new), n
        else:
            backups = [parent / f / "current_app" for f in ours(parent)]
            assert any(b.is_dir() and files_of(b) == old for b in backups), (n, ours(parent))
    assert n > 5


# --- One update at a time per folder --------------------------------------------------

LOCKS = pathlib.Path("/run/zembu-update")


def lock_file(folder):
    st = os.stat(folder)
    return LOCKS / f"{st.st_dev}-{st.st_ino}.lock"


# Holds an exclusive lock on the file or folder it is given until killed.
HOLD = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX)
print("locked", flush=True)
time.sleep(600)
"""


def second_account():
    """Another ordinary account (made once): its uid and gid."""
    import pwd
    name = "zembu-e2e"
    try:
        entry = pwd.getpwnam(name)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--user-group",
                        "--shell", "/usr/sbin/nologin", name], check=True)
        entry = pwd.getpwnam(name)
    return entry.pw_uid, entry.pw_gid


@pytest.mark.parametrize("holder", ["another account locks the folder", "another update runs"])
def test_waits_for_another_update_a_bounded_time_and_for_no_one_else(installed, tmp_path,
                                                                       holder):
    """Any account can open the bundle's folder and lock it: that stalls no update. Only
    another update holds the helper's lock (a root-only file under /run), and it is waited
    for at most the built-in time (2 s for the test helper), ending in one line."""
    bundle, before = installed
    path, signature, expected = package(tmp_path, "0.1.5", NEW)
    if holder == "another update runs":
        run_helper(bundle, path, "0.1.5", "not a signature")  # makes the lock file
        command = ["/usr/bin/python3", "-c", HOLD, str(lock_file(bundle.parent))]
    else:
        uid, gid = second_account()
        command = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups",
                   "/usr/bin/python3", "-c", HOLD, str(bundle.parent)]
    holding = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    try:
        assert holding.stdout.readline() == "locked\n"
        done = run_helper(bundle, path, "0.1.5", signature)
    finally:
        holding.kill()
        holding.wait()
    if holder == "another update runs":
        assert (done.returncode, done.stdout) == (1, "failed\n")
        assert done.stderr == f"zembu-swap: another update of {bundle} is under way\n"
        assert files_of(bundle) == before
    else:
        assert (done.returncode, done.stdout, done.stderr) == (0, "swapped\n", "")
        assert files_of(bundle) == expected
    st = os.stat(LOCKS)
    assert (st.st_uid, st.st_mode & 0o777) == (0, 0o700)
    st = os.stat(lock_file(bundle.parent))
    assert (st.st_uid, st.st_mode & 0o777) == (0, 0o600)


def stopped(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


def waits_on_lock(pid):
    fds = pathlib.Path(f"/proc/{pid}/fd")
    try:
        return any(str(os.readlink(fd)).startswith(str(LOCKS)) for fd in fds.iterdir())
    except OSError:
        return False


def wait_until(condition, what):
    deadline = time.monotonic() + 30
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


@pytest.mark.parametrize("exchange", [True, False], ids=["exchange", "two-moves"])
def test_a_second_helper_never_replaces_a_folder_it_did_not_check(installed, tmp_path, exchange):
    """Two helpers of one bundle: the first is stopped right before it replaces the bundle,
    the second starts and waits for the lock, then the first replaces the bundle and is
    killed at once. The second finds another folder (or none) at the bundle's name and
    refuses: it neither installs its older version over the newer one, nor sweeps away the
    backup folder that holds the only copy of the app."""
    bundle, old = installed
    parent = bundle.parent
    for work in ("a", "b"):
        (tmp_path / work).mkdir()
    newer, newer_signature, newer_files = package(tmp_path / "a", "0.1.6", NEW)
    older, older_signature, _ = package(tmp_path / "b", "0.1.5", NEW)
    env = dict(os.environ, LD_PRELOAD=str(SHIM), ZEMBU_STOP_AT_REPLACE="1",
               ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0")
    if not exchange:
        env["ZEMBU_NO_EXCHANGE"] = "1"
    helper = [str(bundle / "zembu-swap"), "install"]
    with open(newer, "rb") as a_in, open(older, "rb") as b_in:
        first = subprocess.Popen(helper + ["0.1.6", newer_signature], stdin=a_in, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        second = None
        try:
            wait_until(lambda: stopped(first.pid), "the first helper did not reach the swap")
            second = subprocess.Popen(helper + ["0.1.5", older_signature], stdin=b_in,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            wait_until(lambda: waits_on_lock(second.pid), "the second helper did not wait")
            os.kill(first.pid, signal.SIGCONT)
            assert first.wait(30) == -signal.SIGKILL
            out, err = second.communicate(timeout=60)
        finally:
            for p in (first, second):
                if p is not None and p.poll() is None:
                    p.kill()
                    p.wait()
    assert (second.returncode, out) == (1, "failed\n")
    assert err == (f"zembu-swap: {bundle} is no longer the folder that was checked: another "
                   "update replaced it meanwhile\n")
    if exchange:
        assert files_of(bundle) == newer_files
    else:
        assert not bundle.exists()
        saved = [parent / f / "current_app" for f in ours(parent)]
        assert [files_of(p) == old for p in saved if p.is_dir()] == [True]
