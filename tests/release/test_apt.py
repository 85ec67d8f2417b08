"""The Linux channel beside the bundle's: `zembu-release deb` and `publish --apt-key` make the
Debian package of the same bundle and a signed APT repository, checked by lintian, gpgv and
dpkg; then real apt-get installs, upgrades, refuses and removes it in a root of the test's
own (bubblewrap with a throw-away overlay over /), from a loopback HTTP server."""
import functools
import gzip
import io
import http.server
import json
import os
import pathlib
import shutil
import subprocess
import tarfile
import threading

import pytest

from harness.release_tool import APP_ID, error_lines

MAINTAINER = "Zembu <dev@zembu.example>"
POOL = "apt/pool/main/z/zembu"
SOURCE = "/etc/apt/sources.list.d/zembu.sources"
KEYRING = "/usr/share/keyrings/zembu-archive-keyring.pgp"
ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                      check=True).stdout.strip()
# What the package installs on a machine: none of the machine's own may change.
WATCHED = ["/opt/zembu", "/usr/bin/zembu", SOURCE, KEYRING, "/var/lib/dpkg/info/zembu.list"]

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("bwrap"),
                                reason="installs packages in a bubblewrap root, which needs root")


def gpg(home, *args, **kwargs):
    return subprocess.run(["gpg", "--homedir", str(home), "--batch", "--no-tty", *args],
                          capture_output=True, check=True, timeout=120, **kwargs)


def make_key(folder, name, algorithm="ed25519", armour=True):
    """An OpenPGP key made for the run, exported as a secret key file; its public keyring."""
    home = folder / f"gnupg-{name}"
    home.mkdir(mode=0o700)
    gpg(home, "--passphrase", "", "--quick-gen-key", f"{name} <{name}@zembu.example>",
        algorithm, "sign", "never")
    secret = folder / f"{name}.{'asc' if armour else 'gpg'}"
    secret.write_bytes(gpg(home, *(["--armor"] if armour else []), "--export-secret-keys").stdout)
    public = folder / f"{name}.pub.gpg"
    public.write_bytes(gpg(home, "--export").stdout)
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "gpg-agent"], check=False)
    return secret, public


@pytest.fixture(scope="module")
def openpgp(tmp_path_factory):
    folder = tmp_path_factory.mktemp("openpgp")
    return {"release": make_key(folder, "release"), "other": make_key(folder, "other"),
            "binary": make_key(folder, "binary", armour=False),
            "weak": make_key(folder, "weak", algorithm="rsa2048")}


@pytest.fixture(scope="module")
def bundles(build_dir, tmp_path_factory):
    """The test builds' 0.1.4 and 0.1.5 bundles, stripped as a release's are."""
    folder = tmp_path_factory.mktemp("bundles")
    out = {}
    for version in ("0.1.4", "0.1.5"):
        subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(folder / version),
                        "--component", f"e2e-{version}", "--strip"], check=True,
                       capture_output=True)
        out[version] = folder / version
    return out


class Site:
    """A loopback HTTP server of a folder, as the update host serves the published files.
    `root` may be changed between requests."""

    def __init__(self, root):
        self.root = root
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(site.root), **kwargs)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.handle_error = lambda request, address: None  # apt closing early
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def site(tmp_path):
    (tmp_path / "site").mkdir()
    served = Site(tmp_path / "site")
    yield served
    served.close()


@pytest.fixture
def publish(build_dir, release_tool, openpgp, site):
    """Publishes a bundle into the site as the test builds' release, with the APT channel."""

    def run(bundle, version, apt_key=None, check=True, out=None, keyring=None):
        key = build_dir / "tests" / "update-keys" / "minisign.key"
        config = build_dir / "tests" / f"e2e-{version}.json"
        result = release_tool(
            "publish", bundle, "--version", version, "--base-url", site.base, "--allow-http",
            "--secret-key", key, "--config", config, "--out", out or site.root,
            "--apt-key", apt_key or openpgp["release"][0], "--maintainer", MAINTAINER,
            *(["--apt-keyring", keyring] if keyring else []))
        if check:
            assert result.returncode == 0, result.stderr
        return result

    return run


def deb_fields(deb):
    text = subprocess.run(["dpkg-deb", "--field", str(deb)], capture_output=True, text=True,
                          check=True).stdout
    fields, key = {}, None
    for line in text.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        else:
            key, _, value = line.partition(": ")
            fields[key] = value
    return fields


def deb_files(deb):
    listing = subprocess.run(["dpkg-deb", "--contents", str(deb)], capture_output=True,
                             text=True, check=True).stdout
    return {line.split()[5].lstrip(".").rstrip("/") or "/" for line in listing.splitlines()}


def deb_member(deb, path, tmp_path):
    folder = tmp_path / "unpacked"
    if not folder.exists():
        subprocess.run(["dpkg-deb", "-x", str(deb), str(folder)], check=True)
    return (folder / path.lstrip("/"))


def snapshot():
    return {path: os.path.lexists(path) for path in WATCHED}


@pytest.fixture(autouse=True)
def machine_untouched():
    before = snapshot()
    yield
    assert snapshot() == before


# The Debian package itself.

def test_the_package_holds_the_bundle_and_what_debian_expects(build_dir, release_tool, openpgp,
                                                              tmp_path):
    bundle = tmp_path / "bundle"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(bundle), "--component",
                    "bundle", "--strip"], check=True, capture_output=True)
    record = json.loads((bundle / "zembu-bundle.json").read_text())
    result = release_tool("deb", bundle, "--version", record["version"], "--base-url",
                          "https://download.zembu.example/", "--apt-key", openpgp["release"][0],
                          "--out", tmp_path / "out", "--maintainer", MAINTAINER, check=True)
    deb = tmp_path / "out" / f"zembu_{record['version']}_{ARCH}.deb"
    assert result.stdout.splitlines() == [str(deb)]

    files = deb_files(deb)
    expected = {"/opt/zembu/" + path for path in record["paths"]} | {
        "/opt/zembu/zembu-bundle.json", "/usr/bin/zembu", SOURCE, KEYRING,
        f"/usr/share/applications/{APP_ID}.desktop", f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
        "/usr/share/doc/zembu/copyright", "/usr/share/doc/zembu/changelog.gz",
        "/usr/share/man/man1/zembu.1.gz", "/usr/share/lintian/overrides/zembu"}
    expected |= {f"/usr/share/icons/hicolor/{size}/apps/{APP_ID}.png"
                 for size in ("32x32", "128x128", "256x256")}
    assert expected <= files
    # Nothing else but the folders above them.
    assert all(any(e.startswith(f + "/") for e in expected) for f in files - expected - {"/"})

    fields = deb_fields(deb)
    assert fields["Package"] == "zembu"
    assert fields["Version"] == record["version"]
    assert fields["Architecture"] == ARCH
    assert fields["Maintainer"] == MAINTAINER
    depends = [d.split()[0] for d in fields["Depends"].split(", ")]
    assert {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0"} <= set(depends) or \
        {"libc6", "libgtk-4-1", "libwebkitgtk-6.0-4"} <= set(depends)
    assert int(fields["Installed-Size"]) > 0
    # No maintainer script: triggers bring the caches up to date.
    control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", str(deb)], capture_output=True,
                             check=True).stdout

    with tarfile.open(fileobj=io.BytesIO(control)) as tar:
        names = {pathlib.PurePath(n).name for n in tar.getnames()} - {"", "."}
        assert names == {"control", "md5sums", "conffiles"}
        assert tar.extractfile("./conffiles").read().decode() == SOURCE + "\n"

    source = deb_member(deb, SOURCE, tmp_path).read_text()
    assert "URIs: https://download.zembu.example/apt\n" in source
    assert f"Signed-By: {KEYRING}\n" in source
    assert deb_member(deb, KEYRING, tmp_path).read_bytes() == openpgp["release"][1].read_bytes()
    packaged = json.loads(deb_member(deb, "/opt/zembu/zembu-bundle.json", tmp_path).read_text())
    assert packaged == {**record, "packageManager": "dpkg"}
    link = deb_member(deb, "/usr/bin/zembu", tmp_path)
    assert os.readlink(link) == "/opt/zembu/zembu"
    with gzip.open(deb_member(deb, "/usr/share/doc/zembu/changelog.gz", tmp_path), "rt") as f:
        assert f.readline().startswith(f"zembu ({record['version']}) stable;")

    # lintian: no error and no warning (what it would flag and the package means is
    # overridden in /usr/share/lintian/overrides/zembu, each with its reason).
    linted = subprocess.run(["lintian", "--fail-on", "error,warning", str(deb)],
                            capture_output=True, text=True, timeout=600)
    assert linted.returncode == 0, linted.stdout + linted.stderr
    assert not [line for line in linted.stdout.splitlines() if line[:2] in ("E:", "W:")]


@pytest.mark.parametrize("version, debian", [
    ("0.1.5", "0.1.5"),
    ("0.1.5-beta.1", "0.1.5~beta.1"),
    ("2.0.0-rc.1+build.7", "2.0.0~rc.1+build.7"),
    ("1.0.0-alpha-2", "1.0.0~alpha.2"),
])
def test_the_debian_version_sorts_as_the_release_version(release_tool, app_config, bundle, openpgp,
                                                         tmp_path, version, debian):
    from harness.release_tool import write_record
    write_record(bundle, version)
    release_tool("deb", bundle, "--version", version, "--base-url", "https://h.example",
                 "--apt-key", openpgp["release"][0], "--out", tmp_path / "out", "--maintainer",
                 MAINTAINER, "--config", app_config, check=True)
    deb = tmp_path / "out" / f"zembu_{debian}_{ARCH}.deb"
    assert deb_fields(deb)["Version"] == debian
    if "-" in version:
        final = version.split("-")[0]
        assert subprocess.run(["dpkg", "--compare-versions", debian, "lt", final]).returncode == 0


@pytest.mark.parametrize("args, message", [
    (["--maintainer", "nobody"], "--maintainer nobody: one line, a name then an address in <>"),
    (["--base-url", "http://h.example"], "http"),
])
def test_deb_refuses_bad_usage(release_tool, app_config, bundle, openpgp, tmp_path, args, message):
    options = {"--base-url": "https://h.example", "--maintainer": MAINTAINER}
    options.update(dict(zip(args[::2], args[1::2])))
    result = release_tool("deb", bundle, "--version", "1.4.2", "--apt-key", openpgp["release"][0],
                          "--out", tmp_path / "out", "--config", app_config,
                          *[x for kv in options.items() for x in kv])
    assert result.returncode == 2
    assert message in result.stderr
    assert not (tmp_path / "out").exists()


# The repository.

def test_publish_writes_a_signed_repository_that_keeps_every_version(publish, bundles, openpgp,
                                                                     site):
    result = publish(bundles["0.1.4"], "0.1.4")
    root = site.root
    assert str(root / POOL / f"zembu_0.1.4_{ARCH}.deb") in result.stdout.splitlines()
    publish(bundles["0.1.5"], "0.1.5")
    dist = root / "apt/dists/stable"
    assert sorted(p.name for p in (root / POOL).iterdir()) == [
        f"zembu_0.1.4_{ARCH}.deb", f"zembu_0.1.5_{ARCH}.deb"]
    packages = (dist / f"main/binary-{ARCH}/Packages").read_text()
    assert [line for line in packages.splitlines() if line.startswith("Version: ")] == [
        "Version: 0.1.4", "Version: 0.1.5"]
    assert gzip.decompress((dist / f"main/binary-{ARCH}/Packages.gz").read_bytes()).decode() == \
        packages
    release = (dist / "Release").read_text()
    assert "SHA256:" in release and "SHA512:" in release
    assert "MD5Sum:" not in release and "SHA1:" not in release
    for field in ("Suite: stable", "Codename: stable", "Components: main",
                  f"Architectures: {ARCH}"):
        assert field + "\n" in release
    public = openpgp["release"][1]
    for args in ([dist / "InRelease"], [dist / "Release.gpg", dist / "Release"]):
        verified = subprocess.run(["gpgv", "--keyring", str(public), *map(str, args)],
                                  capture_output=True, text=True)
        assert verified.returncode == 0, verified.stderr
    assert "Hash: SHA512" in (dist / "InRelease").read_text()
    # Nothing of the tool's work is left beside what it published.
    assert sorted(p.name for p in root.iterdir()) == sorted(
        ["apt", "latest.json", "zembu-0.1.4-linux-x86_64.tar.gz",
         "zembu-0.1.4-linux-x86_64.tar.gz.sig", "zembu-0.1.5-linux-x86_64.tar.gz",
         "zembu-0.1.5-linux-x86_64.tar.gz.sig"])


def test_a_binary_key_signs_too(publish, bundles, openpgp, site):
    publish(bundles["0.1.4"], "0.1.4", apt_key=openpgp["binary"][0])
    verified = subprocess.run(["gpgv", "--keyring", str(openpgp["binary"][1]),
                               str(site.root / "apt/dists/stable/InRelease")],
                              capture_output=True, text=True)
    assert verified.returncode == 0, verified.stderr


@pytest.mark.parametrize("signer, verifies", [("release", True), ("other", False)])
def test_a_change_of_key_ships_both_keys_before_the_switch(publish, bundles, openpgp, site,
                                                           tmp_path, signer, verifies):
    """The release before a change of key ships a keyring with the old and the new public key,
    signed with the old key; a keyring that cannot check the signature is refused."""
    keyring = tmp_path / "both.pgp"
    keyring.write_bytes(openpgp["release"][1].read_bytes() +
                        (openpgp["binary"][1].read_bytes() if verifies else b""))
    if not verifies:
        keyring.write_bytes(openpgp["binary"][1].read_bytes())
    result = publish(bundles["0.1.4"], "0.1.4", apt_key=openpgp[signer][0], keyring=keyring,
                     check=False)
    if not verifies:
        assert result.returncode == 1
        assert "the repository's signature does not verify with its keyring" in result.stderr
        assert list(site.root.iterdir()) == []
        return
    assert result.returncode == 0, result.stderr
    shipped = deb_member(pool_deb(site.root, "0.1.4"), KEYRING, tmp_path).read_bytes()
    assert shipped == keyring.read_bytes()


@pytest.mark.parametrize("key, message", [
    ("weak", "is RSA of 2048 bits; the repository is signed with Ed25519 or RSA of at least 3072"),
    ("public", "no OpenPGP secret key could be read from it"),
    ("missing", "No such file or directory"),
])
def test_a_failed_apt_step_publishes_nothing(publish, bundles, openpgp, site, tmp_path, key,
                                             message):
    path = {"weak": openpgp["weak"][0], "public": openpgp["release"][1],
            "missing": tmp_path / "none.asc"}[key]
    result = publish(bundles["0.1.4"], "0.1.4", apt_key=path, check=False)
    assert result.returncode == 1
    assert message in error_lines(result.stderr)[0]
    assert list(site.root.iterdir()) == []


def test_a_second_publish_of_a_version_leaves_the_repository_as_it_was(publish, bundles, site,
                                                                       tmp_path):
    publish(bundles["0.1.4"], "0.1.4")
    before = {p: p.read_bytes() for p in (site.root / "apt").rglob("*") if p.is_file()}
    # The same version again, into a fresh folder beside the same repository.
    (site.root / "latest.json").unlink()
    for p in site.root.glob("zembu-0.1.4-*"):
        p.unlink()
    result = publish(bundles["0.1.4"], "0.1.4", check=False)
    assert result.returncode == 1
    assert "a published package is never replaced" in result.stderr
    assert {p: p.read_bytes() for p in (site.root / "apt").rglob("*") if p.is_file()} == before
    assert sorted(p.name for p in site.root.iterdir()) == ["apt"]


@pytest.mark.parametrize("armour", [True, False])
def test_an_openpgp_secret_key_in_the_bundle_is_refused(release_tool, app_config, bundle, openpgp,
                                                        tmp_path, armour):
    from harness.release_tool import write_record
    key = openpgp["release" if armour else "binary"][0]
    shutil.copy(key, bundle / "share" / "notes.dat")
    write_record(bundle)
    result = release_tool("pack", bundle, tmp_path / "p.tar.gz", "--config", app_config)
    assert result.returncode == 1
    assert error_lines(result.stderr) == [
        f"error: {bundle / 'share' / 'notes.dat'}: an OpenPGP secret key; the repository's "
        "signing key never ships in a release"]


# apt-get in a root of the test's own.

def in_root(script, tmp_path, check=True):
    """Runs the shell script `script` as root in a root of its own: bubblewrap with an
    overlay over / whose changes go when it ends, the test's folder bound in. apt reads no
    source but the package's, and downloads as root (the test's folders are root's only)."""
    prelude = """set -eu
export DEBIAN_FRONTEND=noninteractive
rm -f /etc/apt/sources.list.d/* /etc/apt/sources.list
apt() { apt-get -q -y -o APT::Sandbox::User=root -o Dpkg::Use-Pty=0 "$@"; }
"""
    result = subprocess.run(
        ["bwrap", "--overlay-src", "/", "--tmp-overlay", "/", "--dev", "/dev", "--proc", "/proc",
         "--bind", str(tmp_path), str(tmp_path), "--die-with-parent", "sh", "-c",
         prelude + script], capture_output=True, text=True, timeout=600)
    if check:
        assert result.returncode == 0, result.stdout + result.stderr
    return result


def pool_deb(root, version):
    return root / POOL / f"zembu_{version}_{ARCH}.deb"


def test_apt_installs_upgrades_and_removes_the_package(publish, bundles, site, tmp_path,
                                                       build_dir):
    publish(bundles["0.1.4"], "0.1.4")
    stage = tmp_path / "next"
    shutil.copytree(site.root, stage, symlinks=True)
    publish(bundles["0.1.5"], "0.1.5", out=stage)
    files = sorted(deb_files(pool_deb(site.root, "0.1.4")))
    (tmp_path / "files").write_text("\n".join(files) + "\n")
    # The user's two commands install 0.1.4; the release of 0.1.5 then reaches apt upgrade,
    # while the first version's program is still open; the earlier version stays installable.
    script = f"""
apt install {pool_deb(site.root, '0.1.4')} >/dev/null
echo "== source"; cat {SOURCE}
apt update >/dev/null
exec 3</opt/zembu/zembu
echo "== installed $(dpkg-query -W -f='${{Version}}' zembu)"
echo "== owner $(grep -cx /opt/zembu/zembu /var/lib/dpkg/info/zembu.list)"
touch {tmp_path}/switch
while [ -e {tmp_path}/switch ]; do sleep 0.1; done
apt update >/dev/null
apt upgrade
echo "== upgraded $(dpkg-query -W -f='${{Version}}' zembu)"
echo "== record $(grep -o '"version": *"[^"]*"' /opt/zembu/zembu-bundle.json)"
echo "== open $(cmp -s /proc/self/fd/3 {bundles['0.1.4']}/zembu && echo 0.1.4)"
apt install --allow-downgrades zembu=0.1.4 >/dev/null
echo "== pinned $(dpkg-query -W -f='${{Version}}' zembu)"
apt remove zembu >/dev/null
echo "== removed $(dpkg-query -W -f='${{db:Status-Abbrev}}' zembu)"
while read -r f; do if [ -f "$f" ] || [ -L "$f" ]; then echo "left $f"; fi; done <{tmp_path}/files
apt purge zembu >/dev/null
echo "== purged $(dpkg-query -W -f='${{db:Status-Abbrev}}' zembu 2>/dev/null)"
ls /var/lib/dpkg/info | grep '^zembu[.:]' || true
while read -r f; do if [ -f "$f" ] || [ -L "$f" ]; then echo "left $f"; fi; done <{tmp_path}/files
for d in /opt/zembu /usr/share/doc/zembu; do [ -e $d ] && echo "left $d"; done
echo "== end"
"""
    switched = threading.Event()

    def switch():
        while not (tmp_path / "switch").exists():
            if done.is_set():
                return
            threading.Event().wait(0.1)
        site.root = stage
        switched.set()
        (tmp_path / "switch").unlink()

    done = threading.Event()
    switcher = threading.Thread(target=switch)
    switcher.start()
    try:
        result = in_root(script, tmp_path, check=False)
    finally:
        done.set()
        switcher.join()
    assert result.returncode == 0, result.stdout + result.stderr
    assert switched.is_set()
    out = result.stdout
    sections = {}
    for block in out.split("== ")[1:]:
        head, _, rest = block.partition("\n")
        name, _, value = head.partition(" ")
        sections[name] = (value.strip(), rest)
    assert f"Signed-By: {KEYRING}" in sections["source"][1]
    assert f"URIs: {site.base}apt" in sections["source"][1]
    assert sections["installed"][0] == "0.1.4"
    assert sections["owner"][0] == "1"
    assert "1 upgraded" in out
    assert sections["upgraded"][0] == "0.1.5"
    assert sections["record"][0] == '"version":"0.1.5"'
    # The program the first version was started from is still whole after the upgrade.
    assert sections["open"][0] == "0.1.4"
    assert sections["pinned"][0] == "0.1.4"
    # remove keeps only the conffile; purge takes it too.
    assert sections["removed"][0] == "rc"
    assert sections["removed"][1].split() == ["left", SOURCE]
    assert sections["purged"][0] == ""
    assert sections["purged"][1] == ""


def test_apt_refuses_a_tampered_repository(publish, bundles, openpgp, site, tmp_path):
    publish(bundles["0.1.4"], "0.1.4")
    publish(bundles["0.1.5"], "0.1.5")
    deb = shutil.copy(pool_deb(site.root, "0.1.4"), tmp_path / "first.deb")
    dist = site.root / "apt/dists/stable"
    good = tmp_path / "good"
    shutil.copytree(site.root, good)

    def resign(home_key):
        home = tmp_path / "resign"
        shutil.rmtree(home, ignore_errors=True)
        home.mkdir(mode=0o700)
        gpg(home, "--import", str(home_key))
        for args in (["--clearsign", "-o", "InRelease"], ["-abs", "-o", "Release.gpg"]):
            gpg(home, "--yes", "--digest-algo", "SHA512", *args, "Release", cwd=dist)
        subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "gpg-agent"], check=False)

    cases = {}
    # Signed by another key.
    resign(openpgp["other"][0])
    cases["other key"] = ("update", "NO_PUBKEY")
    shutil.copytree(site.root, tmp_path / "other key")
    # A Packages file changed after signing.
    shutil.rmtree(site.root)
    shutil.copytree(good, site.root)
    packages = dist / f"main/binary-{ARCH}/Packages"
    packages.write_text(packages.read_text().replace("Priority: optional", "Priority: required"))
    packages.with_suffix(".gz").unlink()
    shutil.copytree(site.root, tmp_path / "changed Packages")
    cases["changed Packages"] = ("update", "Hash Sum mismatch")
    # A pool file swapped for another package.
    shutil.rmtree(site.root)
    shutil.copytree(good, site.root)
    shutil.copy(pool_deb(site.root, "0.1.4"), pool_deb(site.root, "0.1.5"))
    shutil.copytree(site.root, tmp_path / "swapped pool file")
    cases["swapped pool file"] = ("upgrade", "File has unexpected size")

    for name, (step, message) in cases.items():
        site.root = tmp_path / name
        result = in_root(f"""
apt install {deb} >/dev/null
if apt update >{tmp_path}/update.log 2>&1; then echo "== update ok"; else echo "== update refused"; fi
cat {tmp_path}/update.log
if apt upgrade 2>&1; then echo "== upgrade ok"; else echo "== upgrade refused"; fi
echo "== version $(dpkg-query -W -f='${{Version}}' zembu)"
""", tmp_path)
        out = result.stdout
        assert f"== {step} refused" in out, (name, out)
        assert message in out, (name, out)
        # Nothing of the tampered repository was installed.
        assert "== version 0.1.4" in out, (name, out)


def test_an_administrator_installs_without_the_source(publish, bundles, site, tmp_path):
    """dpkg's path-exclude keeps the source out; an administrator's change to the source, or
    its removal, is kept across an upgrade."""
    publish(bundles["0.1.4"], "0.1.4")
    publish(bundles["0.1.5"], "0.1.5")
    first, second = pool_deb(site.root, "0.1.4"), pool_deb(site.root, "0.1.5")
    result = in_root(f"""
echo 'path-exclude={SOURCE}' >/etc/dpkg/dpkg.cfg.d/zembu-no-apt-source
apt install {first} >/dev/null
echo "== excluded $(ls /etc/apt/sources.list.d | wc -l) $(dpkg-query -W -f='${{Version}}' zembu)"
apt update >/dev/null
echo "== candidates $(apt-cache madison zembu | wc -l)"
""", tmp_path)
    assert "== excluded 0 0.1.4" in result.stdout
    assert "== candidates 0" in result.stdout

    result = in_root(f"""
apt install {first} >/dev/null
sed -i '1i Enabled: no' {SOURCE}
apt install {second} >/dev/null
echo "== disabled $(dpkg-query -W -f='${{Version}}' zembu) $(grep -c '^Enabled: no' {SOURCE})"
rm {SOURCE}
apt install --allow-downgrades {first} >/dev/null
echo "== deleted $(dpkg-query -W -f='${{Version}}' zembu) $(ls /etc/apt/sources.list.d | wc -l)"
""", tmp_path)
    assert "== disabled 0.1.5 1" in result.stdout
    assert "== deleted 0.1.4 0" in result.stdout
