"""The installer in a process of its own: as an unprivileged user whose bundle sits in a
root-owned folder (administrator rights through a pkexec recorder, and the real pkexec),
and killed at every file-system call it makes (through the kill shim). The swap helper that
administrator rights would run is laid out by the tests themselves in a folder only root can
change (under /run), so that they pass from a clone anywhere."""
import base64
import json
import os
import pathlib
import pwd
import re
import shutil
import subprocess
import tempfile
import time

import pytest

from harness import polkit  # the test authority of the end-to-end tests

BUILD = pathlib.Path(os.environ.get("ZEMBU_BUILD_DIR", "../../build")).resolve()
PROBE = BUILD / "zembu-install-probe"
SWAP = BUILD / "zembu-swap"
SWAP_TEST = BUILD / "zembu-swap-test"  # the test update key built in
SHIM = BUILD / "libzembu-kill-shim.so"
KEY = BUILD / "tests" / "update-keys" / "minisign.key"
MISSING = "libzembu-missing.so.1"

IDENTIFIER = "app.zembu.desktop"
RECORD = "zembu-bundle.json"
# The program: a real one for this machine (it runs and exits 0), tagged with the version.
PROGRAM = pathlib.Path("/bin/true").read_bytes()
OLD = {"zembu": PROGRAM + b"old", "share/old.txt": b"old"}
NEW = {"zembu": PROGRAM + b"new", "share/new.txt": b"new", "lib/a.so": b"a" * 5000}


def make_tree(root, files, version="0.1.5", swap=SWAP):
    """A whole bundle: the files, the swap helper and the bundle record."""
    files = dict(files, **{"zembu-swap": swap.read_bytes()})
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        path.chmod(0o755 if name.startswith("zembu") else 0o644)
    paths = sorted((str(p.relative_to(root)) for p in root.rglob("*")), key=os.fsencode)
    (root / RECORD).write_text(json.dumps(
        {"identifier": IDENTIFIER, "version": version, "paths": paths}))
    root.chmod(0o755)


def make_package(work, files, top="Zembu-next", needs_missing=False, interpreter=None):
    source = work / "source"
    make_tree(source / top, files)
    if needs_missing == "version":
        # As built on a newer system: the C library version it names does not exist here.
        program = source / top / "zembu"
        data = program.read_bytes()
        assert b"GLIBC_2.34" in data
        program.write_bytes(data.replace(b"GLIBC_2.34", b"GLIBC_2.99", 1))
        needs_missing = False
    if needs_missing:
        subprocess.run(["patchelf", "--add-needed", MISSING, str(source / top / "zembu")],
                       check=True)
    if interpreter:
        subprocess.run(["patchelf", "--set-interpreter", interpreter,
                        str(source / top / "zembu")], check=True)
    package = work / "package.tgz"
    subprocess.run(["tar", "-czf", str(package), "-C", str(source), top], check=True)
    shutil.rmtree(source)
    return package


def sign(package, comment=None):
    """The base64 minisign signature of `package` with the test key; the trusted comment
    names the version and the package's file unless `comment` is given."""
    if comment is None:
        comment = f"version:0.1.5\tfile:{package.name}"
    subprocess.run(["minisign", "-S", "-s", str(KEY), "-m", str(package), "-t", comment],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    signature = pathlib.Path(f"{package}.minisig")
    text = base64.b64encode(signature.read_bytes()).decode()
    signature.unlink()
    return text


def trusted(path):
    """Whether root alone can change `path` and every folder above it."""
    for p in [path, *path.parents]:
        st = os.lstat(p)
        if st.st_uid != 0 or st.st_mode & 0o022:
            return False
    return True


@pytest.fixture
def run_folder():
    """A new folder under /run that only root can change, like every folder above it: where
    a swap helper may be run with administrator rights, wherever the clone stands."""
    base = pathlib.Path("/run")
    if os.geteuid() != 0 or not trusted(base):
        pytest.skip("needs root and a /run that only root can change")
    folder = pathlib.Path(tempfile.mkdtemp(prefix="zembu-probe-", dir=base))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def helper(run_folder):
    """A copy of the build's swap helper that the administrator step trusts."""
    path = run_folder / "zembu-swap"
    shutil.copy(SWAP, path)
    path.chmod(0o755)
    return path


def is_app(path, files):
    """A complete runnable bundle with exactly the expected files."""
    if not path.is_dir() or path.is_symlink():
        return False
    present = {str(p.relative_to(path)) for p in path.rglob("*") if p.is_file()}
    if present != set(files) | {"zembu-swap", RECORD}:
        return False
    if any((path / n).read_bytes() != c for n, c in files.items()):
        return False
    if not os.access(path / "zembu", os.X_OK):
        return False
    return subprocess.run([str(path / "zembu")]).returncode == 0


OURS = re.compile(r"\.zembu-(current|update|check)-[A-Za-z0-9]{6}")


def ours(folder):
    return sorted(p.name for p in folder.iterdir() if OURS.fullmatch(p.name))


def probe(*args, env=None, user=None, timeout=120):
    command = [str(PROBE), *map(str, args)]
    if user:
        command = ["setpriv", f"--reuid={user}", "--regid=nogroup", "--clear-groups", *command]
    return subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout)


@pytest.fixture
def root():
    with tempfile.TemporaryDirectory(prefix="zembu-probe-") as path:
        path = pathlib.Path(path)
        path.chmod(0o755)
        yield path


# --- Administrator rights: the bundle's folder is root's, the user is nobody ------------

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to act as another user")


@pytest.fixture
def shared(root):
    """A root-owned 0755 applications folder holding the bundle; nobody's temporary folder
    on the same file system."""
    apps = root / "apps"
    apps.mkdir(mode=0o755)
    bundle = apps / "zembu"
    make_tree(bundle, OLD)
    tmp = root / "tmp"
    tmp.mkdir(mode=0o700)
    nobody = pwd.getpwnam("nobody")
    os.chown(tmp, nobody.pw_uid, nobody.pw_gid)
    (root / "work").mkdir()
    package = make_package(root / "work", NEW)
    package.chmod(0o644)
    return bundle, tmp, package, sign(package)


def recorder(root, status_file):
    """A pkexec stand-in: records its arguments (NUL-separated), then waits for the test to
    write the exit status it should end with."""
    script = root / "pkexec-recorder"
    record = root / "pkexec.args"
    script.write_text(
        "#!/bin/sh\n"
        f"printf '%s\\0' \"$@\" > {record}.part && mv {record}.part {record}\n"
        f"while [ ! -s {status_file} ]; do sleep 0.05; done\n"
        f"exit $(cat {status_file})\n")
    script.chmod(0o755)
    (root / "status").touch()
    os.chmod(root, 0o777)  # nobody writes the record and reads the status here
    return script, record


@needs_root
@pytest.mark.parametrize("exit_status", [126, 127, 1])
def test_cancelled_dialog_leaves_the_app(root, shared, helper, exit_status):
    bundle, tmp, package, signature = shared
    script, record = recorder(root, root / "status")
    (root / "status").write_text(str(exit_status))
    done = probe("install", bundle, package, tmp, "", script, helper, signature, user="nobody")
    assert done.returncode == 1
    assert done.stdout.strip() == "Failed to move the new app into place"
    assert record.exists()
    assert is_app(bundle, OLD)
    assert ours(tmp) == []


@needs_root
def test_real_pkexec_without_polkit_is_a_cancelled_dialog(root, shared, helper):
    bundle, tmp, package, signature = shared
    done = probe("install", bundle, package, tmp, "", "/usr/bin/pkexec", helper, signature,
                 user="nobody")
    assert done.returncode == 1
    assert done.stdout.strip() == "Failed to move the new app into place"
    assert is_app(bundle, OLD)
    assert ours(tmp) == []


@needs_root
def test_the_main_thread_only_starts_pkexec(root, shared, helper):
    """The step that runs on the app's main thread returns while the dialog is still up (the
    stand-in ends only once that step has returned), so the window stays responsive and a
    second start hands itself over; the installation waits for pkexec on its own thread."""
    bundle, tmp, package, signature = shared
    script, record = recorder(root, root / "status")
    (root / "status").chmod(0o666)  # the probe writes it as nobody
    env = dict(os.environ, ZEMBU_PROBE_RELEASE=str(root / "status"))
    done = probe("install", bundle, package, tmp, "", script, helper, signature, env=env,
                 user="nobody", timeout=30)
    assert (done.returncode, done.stdout.strip()) == (1, "Failed to move the new app into place")
    assert record.exists()
    assert is_app(bundle, OLD)


@needs_root
@pytest.mark.parametrize("case", ["signature names another file", "signature names no file",
                                  "a program needs a missing library"])
def test_no_administrator_is_asked_for_a_package_the_helper_would_refuse(root, shared, helper,
                                                                         case):
    bundle, tmp, package, signature = shared
    expected = {
        "signature names another file":
            "the update package's signature names the file zembu-0.1.4.tgz, not package.tgz",
        "signature names no file": "the update package's signature names no file",
        "a program needs a missing library":
            "the update package is not a Zembu bundle for this computer: its zembu needs "
            f"{MISSING}, which this computer lacks",
    }[case]
    if case == "signature names another file":
        signature = sign(package, "version:0.1.5\tfile:zembu-0.1.4.tgz")
    elif case == "signature names no file":
        signature = sign(package, "version:0.1.5")
    else:
        package.unlink()
        package = make_package(root / "work", NEW, needs_missing=True)
        package.chmod(0o644)
        signature = sign(package)
    script, record = recorder(root, root / "status")
    (root / "status").write_text("0")
    done = probe("install", bundle, package, tmp, "", script, helper, signature, user="nobody")
    assert (done.returncode, done.stdout.strip()) == (1, expected)
    assert not record.exists()
    assert is_app(bundle, OLD)
    assert ours(tmp) == []


@needs_root
def test_a_full_temporary_folder_still_asks_the_administrator(root, shared, helper):
    """Nothing can be checked in a full temporary folder: the helper, which checks everything
    again, decides, rather than no update ever installing."""
    bundle, tmp, package, signature = shared
    script, record = recorder(root, root / "status")
    (root / "status").write_text("1")
    nobody = pwd.getpwnam("nobody")
    mount = (f'mount -t tmpfs -o size=4k,mode=0700,uid={nobody.pw_uid},gid={nobody.pw_gid} '
             'zembu-full "$1" || exit 99; shift; exec "$@"')
    command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", str(PROBE),
               "install", str(bundle), str(package), str(tmp), "", str(script), str(helper),
               signature]
    done = subprocess.run(["unshare", "-m", "sh", "-c", mount, "sh", str(tmp), *command],
                          capture_output=True, text=True, timeout=120)
    if done.returncode == 99:
        pytest.skip(f"cannot mount here: {done.stderr.strip()}")
    assert (done.returncode, done.stdout.strip()) == (1, "Failed to move the new app into place")
    assert record.exists()
    assert is_app(bundle, OLD)


@needs_root
@pytest.mark.parametrize("case", ["another account's", "others write it, no sticky bit"])
def test_an_unsafe_temporary_folder_is_not_used_for_the_check(root, shared, helper, case):
    bundle, tmp, package, signature = shared
    if case == "another account's":
        os.chown(tmp, 1, 1)  # daemon
        tmp.chmod(0o777 | 0o1000)
        reason = "it belongs to another account"
    else:
        tmp.chmod(0o777)
        reason = "others can write it and it has no sticky bit"
    script, record = recorder(root, root / "status")
    (root / "status").write_text("0")
    done = probe("install", bundle, package, tmp, "", script, helper, signature, user="nobody")
    assert (done.returncode, done.stdout.strip()) == (
        1, f"will not check the update in the temporary folder {tmp}: {reason}")
    assert not record.exists()
    assert is_app(bundle, OLD)
    assert ours(tmp) == []


@pytest.mark.parametrize("lacks", ["library", "interpreter", "version"])
def test_a_program_that_cannot_start_here_is_not_installed(root, lacks):
    bundle = root / "apps" / "zembu"
    make_tree(bundle, OLD)
    tmp = root / "tmp"
    tmp.mkdir()
    (root / "work").mkdir()
    interpreter = "/lib64/ld-zembu-missing.so.2"
    package = make_package(root / "work", NEW,
                           needs_missing={"library": True, "version": "version"}.get(lacks),
                           interpreter=interpreter if lacks == "interpreter" else None)
    done = probe("install", bundle, package, tmp)
    missing = {"library": MISSING, "interpreter": interpreter,
               "version": "/lib/x86_64-linux-gnu/libc.so.6 version GLIBC_2.99"}[lacks]
    assert (done.returncode, done.stdout.strip()) == (
        1, "the update package is not a Zembu bundle for this computer: its zembu needs "
           f"{missing}, which this computer lacks")
    assert is_app(bundle, OLD)
    assert ours(tmp) == [] and ours(bundle.parent) == []


# --- Killed half-way: every file-system call in turn ------------------------------------

def killed_runs(root, exchange):
    bundle = root / "apps" / "zembu"
    tmp = root / "tmp"
    tmp.mkdir()
    (root / "work").mkdir()
    package = make_package(root / "work", NEW)
    count_file = root / "count"
    n = 0
    while True:
        n += 1
        shutil.rmtree(root / "apps", ignore_errors=True)
        make_tree(bundle, OLD)
        stranger = tmp / ".zembu-update-abc"  # a similar name that is not ours
        stranger.mkdir(exist_ok=True)
        env = dict(os.environ, LD_PRELOAD=str(SHIM), ZEMBU_KILL_AT=str(n),
                   ZEMBU_COUNT_FILE=str(count_file),
                   ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0")
        if not exchange:
            env["ZEMBU_NO_EXCHANGE"] = "1"
        done = probe("install", bundle, package, tmp, "", "/bin/false", SWAP, env=env)
        if done.returncode == 0:
            assert is_app(bundle, NEW)
            assert ours(tmp) == []
            return n
        assert done.returncode == -9, (n, done.returncode, done.stdout, done.stderr)
        # A complete app at the bundle path, or only if not, in one of our folders.
        if not bundle.exists():
            saved = [tmp / f / "current_app" for f in ours(tmp)] + [tmp / f for f in ours(tmp)]
            assert any(is_app(p, OLD) or is_app(p, NEW) for p in saved), (n, ours(tmp))
        else:
            assert is_app(bundle, OLD) or is_app(bundle, NEW), n
        probe("leftovers", 0, tmp, root / "apps")
        assert stranger.is_dir()
        left = ours(tmp)
        if bundle.exists():
            assert left == [], (n, left)
        else:
            # Only the backup folder holding the only copy of the app stays.
            assert len(left) == 1 and is_app(tmp / left[0] / "current_app", OLD), (n, left)
            shutil.rmtree(tmp / left[0])
        assert sorted(p.name for p in (root / "apps").iterdir()) == ["zembu"] or not bundle.exists()
        assert n < 500


@pytest.mark.parametrize("exchange", [True, False], ids=["exchange", "two-moves"])
def test_killed_at_every_step_leaves_a_whole_app(root, exchange):
    calls = killed_runs(root, exchange)
    assert calls > 5


# --- A power cut right after the update: the new bundle is on the disk before it is put in
# place, and the folder that holds it is flushed after -----------------------------------

@pytest.mark.parametrize("exchange", [True, False], ids=["exchange", "two-moves"])
def test_every_entry_is_flushed_before_the_exchange(root, exchange):
    bundle = root / "apps" / "zembu"
    make_tree(bundle, OLD)
    tmp = root / "tmp"
    tmp.mkdir()
    (root / "work").mkdir()
    package = make_package(root / "work", NEW)
    trace = root / "trace"
    env = dict(os.environ, LD_PRELOAD=str(SHIM), ZEMBU_TRACE_FILE=str(trace),
               ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0")
    if not exchange:
        env["ZEMBU_NO_EXCHANGE"] = "1"
    done = probe("install", bundle, package, tmp, "", "/bin/false", SWAP, env=env)
    assert done.returncode == 0, done.stdout + done.stderr
    assert is_app(bundle, NEW)

    steps = [line.split(" ") for line in trace.read_text().splitlines()]
    # The step that puts the new bundle at the bundle path, and the staging folder it came from.
    placed = next(i for i, s in enumerate(steps)
                  if s[0] in ("exchange", "rename") and s[2] == str(bundle)
                  and OURS.fullmatch(pathlib.Path(s[1]).name))
    staging = steps[placed][1]
    before = steps[:placed]
    flushed = {s[1] for s in before if s[0] == "fsync"}
    whole_fs = any(s[0] == "syncfs" for s in before)
    for entry in [bundle, *bundle.rglob("*")]:
        if entry.is_symlink():
            continue
        at = staging + str(entry)[len(str(bundle)):]
        assert whole_fs or at in flushed, f"{at} was not flushed before the exchange"
    # After it, the folder that now holds the new bundle, before the previous bundle is
    # deleted: on a file system without a journal a power cut could otherwise keep the
    # deletions and lose the exchange.
    flushed_parent = steps.index(["fsync", str(bundle.parent)], placed + 1)
    removals = [i for i, s in enumerate(steps) if i > placed and s[0] == "remove"]
    assert removals and min(removals) > flushed_parent


# --- An administrator's update that no other account can stall ---------------------------

POLICY = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <action id="app.zembu.desktop.update">
    <description>Update Zembu</description>
    <message>Authentication is required to update Zembu</message>
    <defaults><allow_any>auth_admin</allow_any><allow_inactive>auth_admin</allow_inactive>
      <allow_active>auth_admin</allow_active></defaults>
    <annotate key="org.freedesktop.policykit.exec.path">{helper}</annotate>
  </action>
</policyconfig>
"""

# Holds an exclusive lock on the folder it is given until killed.
HOLD = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX)
print("locked", flush=True)
time.sleep(600)
"""


@needs_root
def test_another_account_locking_the_folder_stalls_no_update(root, run_folder):
    """The user's update through the real pkexec, answered by the test polkit authority,
    while another account holds a lock on the folder that holds the bundle."""
    bundle = run_folder / "apps" / "zembu"
    make_tree(bundle, OLD, version="0.1.4", swap=SWAP_TEST)
    (run_folder / "apps").chmod(0o755)
    uid, gid = polkit.user()
    tmp = root / "tmp"
    tmp.mkdir()
    os.chown(tmp, uid, gid)
    (root / "work").mkdir()
    package = make_package(root / "work", NEW)
    package.chmod(0o644)
    signature = sign(package)
    policy = root / "update.policy"
    policy.write_text(POLICY.format(helper=bundle / "zembu-swap"))
    authority = polkit.Authority([policy])
    holder = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                               "/usr/bin/python3", "-c", HOLD, str(bundle.parent)],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "locked\n"
        script = 'mount --bind "$1" /run/dbus && shift && exec "$@"'
        command = ["unshare", "-m", "sh", "-c", script, "sh", str(authority.folder),
                   *polkit.as_user([str(PROBE), "install", str(bundle), str(package), str(tmp),
                                    "", "/usr/bin/pkexec", str(bundle / "zembu-swap"),
                                    signature])]
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    finally:
        holder.kill()
        holder.wait()
        authority.close()
    assert (done.returncode, done.stdout.strip()) == (0, "installed"), done.stderr
    assert is_app(bundle, NEW)
    assert sorted(p.name for p in bundle.parent.iterdir()) == ["zembu"]


@needs_root
def test_a_temporary_folder_on_a_bind_mount_of_the_bundles_file_system(root):
    """The same file system mounted a second time: an exchange cannot cross the mounts, so
    the work folders go beside the bundle."""
    bundle = root / "apps" / "zembu"
    make_tree(bundle, OLD)
    source = root / "tmp-source"
    source.mkdir()
    tmp = root / "tmp"
    tmp.mkdir()
    (root / "work").mkdir()
    package = make_package(root / "work", NEW)
    script = 'mount --bind "$1" "$2" || exit 99; shift 2; exec "$@"'
    done = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", str(source), str(tmp),
                           str(PROBE), "install", str(bundle), str(package), str(tmp)],
                          capture_output=True, text=True, timeout=120)
    if done.returncode == 99:
        pytest.skip(f"cannot bind-mount here: {done.stderr.strip()}")
    assert (done.returncode, done.stdout.strip()) == (0, "installed")
    assert is_app(bundle, NEW)
    assert ours(source) == [] and ours(bundle.parent) == []
