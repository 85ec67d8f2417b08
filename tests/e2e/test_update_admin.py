"""The administrator's update, end to end: a root-owned 0.1.4 bundle in a folder only root
can change, registered for everyone with `install-desktop-entry --system`, the app run by an
ordinary user, and the update's administrator step through the real pkexec, answered by a
polkit authority that allows only the bundle's update action. The user keeps writing into
every work folder it can find meanwhile, and a service's account (`nobody`) keeps killing
every process under the app it may signal and opening what they hold; the bundle that
results is the signed release, root's, with no group or other write bit."""

import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from harness import polkit
from harness.app import BUILD_DIR, App, binary
from harness.release import install_bundle, serve_release, stop_running_from

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to act as the administrator")

# Runs as the test user until killed: writes into every folder of ours it finds in the
# folders it is given, and tries to put files and links beside the bundle. It leaves alone
# the folder in which the app, as the user, checks the package before the dialog: meddling
# with that only keeps the user's own dialog away.
ATTACKER = r"""
import os, sys
folders = sys.argv[1:]
while True:
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names + ["zembu-evil"]:
            if name.startswith(".zembu-check-"):
                continue
            path = os.path.join(folder, name)
            for target in (path, os.path.join(path, "zembu"), os.path.join(path, "current_app")):
                try:
                    with open(os.path.join(target, "evil"), "w") as f:
                        f.write("evil")
                except OSError:
                    pass
                try:
                    os.symlink("/", os.path.join(target, "evil-link"))
                except OSError:
                    pass
"""

# Runs as `nobody`, as services do, until killed: kills every process under the app (given by
# its pid) that it may signal, and opens their descriptors, their working folder and what the
# folder of their descriptor 3 holds. Prints each success; only processes under the app, since
# other tests on this computer may run as `nobody` too.
SERVICE = r"""
import os, signal, sys
app = int(sys.argv[1])
while True:
    parents = {}
    for name in os.listdir("/proc"):
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
            parents[int(name)] = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            pass
    for pid in parents:
        up, seen = parents.get(pid), 0
        while up not in (None, 0, 1, app) and seen < 64:
            up, seen = parents.get(up), seen + 1
        if up != app:
            continue
        for what, reach in (("kill", lambda: os.kill(pid, signal.SIGKILL)),
                            ("descriptors", lambda: os.listdir(f"/proc/{pid}/fd")),
                            ("working folder", lambda: os.listdir(f"/proc/{pid}/cwd")),
                            ("folder of descriptor 3", lambda: os.listdir(f"/proc/{pid}/fd/3"))):
            try:
                reach()
                print(what, pid, flush=True)
            except OSError:
                pass
"""


def trusted_folder():
    """A new folder under /opt, which root alone can change here (else the test is skipped)."""
    base = pathlib.Path("/opt")
    for p in [base, *base.parents]:
        st = os.lstat(p)
        if st.st_uid != 0 or st.st_mode & 0o022:
            pytest.skip("/opt is not root's alone here")
    folder = pathlib.Path(tempfile.mkdtemp(prefix="zembu-admin-e2e-", dir=base))
    folder.chmod(0o755)
    return folder


@pytest.fixture
def world(server, tmp_path):
    """The installed bundle, the release on the origin server, the authority, the user's
    folders. Whatever was made is removed again, even when a step fails half-way."""
    opt = trusted_folder()
    users = None
    authority = None
    bundle = opt / "zembu"
    try:
        install_bundle(BUILD_DIR, bundle, "e2e-0.1.4")
        serve_release(BUILD_DIR, server, tmp_path)
        for p in [bundle, *bundle.rglob("*")]:
            os.lchown(p, 0, 0)
        subprocess.run([str(bundle / "install-desktop-entry"), "--system"], check=True,
                       capture_output=True, env=dict(os.environ, DESTDIR=str(opt / "system")))
        policy = opt / "system/usr/share/polkit-1/actions/app.zembu.desktop.update.policy"
        authority = polkit.Authority([policy])

        uid, gid = polkit.user()
        users = pathlib.Path(tempfile.mkdtemp(prefix="zembu-admin-user-"))
        users.chmod(0o755)
        for sub in ("home/.local/share", "home/.cache", "home/.config", "runtime", "tmp"):
            (users / sub).mkdir(parents=True)
        (users / "runtime").chmod(0o700)
        for p in [users, *users.rglob("*")]:
            os.chown(p, uid, gid)
        yield bundle, users, authority
    finally:
        stop_running_from(bundle / "zembu", signal.SIGKILL)
        try:
            if authority is not None:
                authority.close()
        finally:
            shutil.rmtree(opt, ignore_errors=True)
            if users is not None:
                subprocess.run(["umount", "-l", str(users / "tmp")], capture_output=True)
                shutil.rmtree(users, ignore_errors=True)


def user_env(users, display, tmp):
    # The sanitizer settings of the run reach the app as in every other end-to-end test.
    sanitizers = {k: os.environ[k] for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
                  if k in os.environ}
    return sanitizers | {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "DISPLAY": display,
        "GDK_BACKEND": "x11",
        "HOME": str(users / "home"),
        "XDG_DATA_HOME": str(users / "home/.local/share"),
        "XDG_CACHE_HOME": str(users / "home/.cache"),
        "XDG_CONFIG_HOME": str(users / "home/.config"),
        "XDG_RUNTIME_DIR": str(users / "runtime"),
        "TMPDIR": str(tmp),
        "LANG": "C.UTF-8",
        "NO_AT_BRIDGE": "1",
        "GTK_A11Y": "none",
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
    }


@pytest.mark.parametrize("tmp_kind", ["same-file-system", "tmpfs"])
def test_an_ordinary_user_updates_a_bundle_only_root_can_change(world, display, tmp_path,
                                                                tmp_kind):
    bundle, users, authority = world
    tmp = users / "tmp"
    if tmp_kind == "tmpfs":
        uid, gid = polkit.user()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size=64m,uid={uid},gid={gid}",
                               "zembu-e2e-tmp", str(tmp)], capture_output=True)
        if done.returncode != 0:
            pytest.skip(f"cannot mount a tmpfs here: {done.stderr.decode().strip()}")
    session = subprocess.Popen(
        polkit.as_user(["dbus-daemon", "--session", "--nofork", "--print-address=1"]),
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    attacker = subprocess.Popen(polkit.as_user(
        ["/usr/bin/python3", "-c", ATTACKER, str(tmp), str(bundle.parent), str(bundle)]))
    service = None
    try:
        env = dict(user_env(users, display, tmp),
                   DBUS_SESSION_BUS_ADDRESS=session.stdout.readline().strip())
        app = App(bundle / "zembu", env, tmp_path, command=authority.command(bundle / "zembu"))
        try:
            service = subprocess.Popen(
                ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                 "/usr/bin/python3", "-c", SERVICE, str(app.pid)],
                stdout=subprocess.PIPE, text=True)
            assert app.wait(timeout=180) == 0, app.stderr
            assert app.stderr == ""
        finally:
            app.stop()
    finally:
        attacker.kill()
        attacker.wait()
        if service is not None:
            service.kill()
            reached = service.communicate()[0]
        session.terminate()
        session.wait()
        if tmp_kind == "tmpfs":
            subprocess.run(["umount", "-l", str(tmp)])

    assert reached == ""
    assert (bundle / "zembu").read_bytes() == binary("zembu-e2e-next").read_bytes()
    for p in [bundle, *bundle.rglob("*")]:
        st = os.lstat(p)
        assert st.st_uid == 0 and st.st_gid == 0, p
        assert st.st_mode & 0o022 == 0 or os.path.islink(p), p
        assert "evil" not in p.name, p
    assert sorted(p.name for p in bundle.parent.iterdir()) == ["system", "zembu"]


def in_session(sid, name):
    """Whether a process named `name` runs in the session `sid`."""
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        if text[text.index("(") + 1:text.rindex(")")] == name and int(fields[3]) == sid:
            return True
    return False


def test_a_second_start_hands_over_while_the_dialog_is_up(world, display, tmp_path):
    """The authority takes its time to answer, as while an administrator types the password:
    the window's main loop runs on meanwhile, so a second start of the app hands itself over
    to the first and exits 0, and the update then completes."""
    bundle, users, authority = world
    authority.call(polkit.MOCK, "AddMethod", "org.freedesktop.PolicyKit1.Authority",
                   "CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})",
                   "import time; time.sleep(15); ret = (True, False, {})")
    session = subprocess.Popen(
        polkit.as_user(["dbus-daemon", "--session", "--nofork", "--print-address=1"]),
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        env = dict(user_env(users, display, users / "tmp"),
                   DBUS_SESSION_BUS_ADDRESS=session.stdout.readline().strip())
        app = App(bundle / "zembu", env, tmp_path, command=authority.command(bundle / "zembu"))
        try:
            deadline = time.monotonic() + 120
            while not in_session(app.pid, "pkexec"):
                assert app.running() and time.monotonic() < deadline, app.stderr
                time.sleep(0.1)
            second = App(bundle / "zembu", env, tmp_path,
                         command=authority.command(bundle / "zembu"))
            try:
                assert second.wait(timeout=10) == 0, second.stderr
            finally:
                second.stop()
            assert in_session(app.pid, "pkexec")  # the dialog was still up
            assert app.wait(timeout=120) == 0, app.stderr
            assert app.stderr == ""
        finally:
            app.stop()
    finally:
        session.terminate()
        session.wait()
    assert (bundle / "zembu").read_bytes() == binary("zembu-e2e-next").read_bytes()
