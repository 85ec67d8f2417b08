"""The administrator's side of an update for the end-to-end tests: an ordinary user to run
the app as, and a polkit authority (python-dbusmock's polkitd template) on a private system
bus. pkexec is set-uid and reads no bus address from the environment, so the app runs in a
mount namespace of its own where that bus's folder is mounted over /run/dbus: the real
pkexec then asks the test authority. The authority knows the actions of the given policy
files and allows only those."""

import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ElementTree

from harness.session import end

USER = "zembu-e2e"
MOCK = "org.freedesktop.DBus.Mock"
AUTHORITY = ("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority")
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def user():
    """The test user (made once, idempotent): its uid and gid."""
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--user-group",
                        "--shell", "/usr/sbin/nologin", USER], check=True)
        entry = pwd.getpwnam(USER)
    return entry.pw_uid, entry.pw_gid


def as_user(command):
    uid, gid = user()
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", *command]


def actions(policy):
    """The actions of a polkit policy file, as EnumerateActions returns them."""
    out = []
    for action in ElementTree.parse(policy).getroot().iter("action"):
        annotations = {a.get("key"): a.text for a in action.iter("annotate")}
        out.append((action.get("id"), action.findtext("description"),
                    action.findtext("message"), annotations))
    return out


class Authority:
    """A system bus in a folder of its own, with the polkitd mock on it."""

    def __init__(self, policies):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="zembu-system-bus-"))
        self.folder.chmod(0o755)
        socket = self.folder / "system_bus_socket"
        config = self.folder.parent / f"{self.folder.name}.conf"
        config.write_text(BUS_CONFIG.format(socket=socket))
        self.config = config
        self.bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.mock = None
        self.address = f"unix:path={socket}"
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.env = env
        deadline = time.monotonic() + 20
        while not socket.exists():
            if time.monotonic() > deadline:
                self.close()
                raise AssertionError("the system bus did not start")
            time.sleep(0.05)
        self.mock = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "polkitd"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self._setup(policies, socket)
        except BaseException:
            self.close()
            raise

    def _setup(self, policies, socket):
        self._wait_for_mock()
        listed = [a for p in policies for a in actions(p)]
        entries = ", ".join(
            f"({a[0]!r}, {a[1]!r}, {a[2]!r}, '', '', '', dbus.UInt32(2), dbus.UInt32(2), "
            f"dbus.UInt32(2), {a[3]!r})" for a in listed)
        self.call(MOCK, "AddMethod", "org.freedesktop.PolicyKit1.Authority", "EnumerateActions",
                  "s", "a(ssssssuuua{ss})", f"ret = [{entries}]")
        self.call(MOCK, "SetAllowed", str([a[0] for a in listed]).replace("'", '"'))
        socket.chmod(0o666)

    def call(self, interface, method, *args):
        name, path = AUTHORITY
        subprocess.run(["gdbus", "call", "--system", "-d", name, "-o", path, "-m",
                        f"{interface}.{method}", *args], env=self.env, check=True,
                       capture_output=True)

    def _wait_for_mock(self):
        deadline = time.monotonic() + 30
        while True:
            done = subprocess.run(
                ["gdbus", "introspect", "--system", "-d", AUTHORITY[0], "-o", AUTHORITY[1]],
                env=self.env, capture_output=True)
            if done.returncode == 0 and b"CheckAuthorization" in done.stdout:
                return
            assert time.monotonic() < deadline, "the polkit mock did not start"
            time.sleep(0.2)

    def command(self, program):
        """`program` run as the test user, with this authority at /run/dbus."""
        script = 'mount --bind "$1" /run/dbus && shift && exec "$@"'
        return ["unshare", "-m", "sh", "-c", script, "sh", str(self.folder),
                *as_user([str(program)])]

    def close(self):
        for proc in (self.mock, self.bus):
            if proc is not None:
                end(proc)
        self.config.unlink(missing_ok=True)
        shutil.rmtree(self.folder, ignore_errors=True)
