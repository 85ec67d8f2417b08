"""The installed bundle: `cmake --install` into a folder gives a complete, relocatable
bundle whose desktop entry and metadata validate, and install-desktop-entry adds it to a
user's applications."""
import json
import os
import pathlib
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET

import gi
import pytest

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import SOURCE_DIR  # noqa: E402

CONFIG = json.loads((SOURCE_DIR / "zembu.conf.json").read_text())
APP_ID = CONFIG["identifier"]
ICON_SIZES = {"32x32": 32, "128x128": 128, "256x256": 256}
EXPECTED_FILES = [
    "zembu",
    "zembu-swap",
    "install-desktop-entry",
    f"share/applications/{APP_ID}.desktop",
    f"share/metainfo/{APP_ID}.metainfo.xml",
    *(f"share/icons/hicolor/{size}/apps/{APP_ID}.png" for size in ICON_SIZES),
    "zembu-bundle.json",
]
RECORD = "zembu-bundle.json"
NO_DISPLAY_STATUS = 101
NO_DISPLAY_TEXT = "cannot open the display"


def install(build_dir, prefix, *options, env=None, check=True):
    done = subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix),
                           *options], capture_output=True, text=True, timeout=120, env=env)
    if check:
        assert done.returncode == 0, done.stdout + done.stderr
        return prefix
    return done


def all_paths(folder):
    """Every path below `folder` (links not followed), sorted by bytes, the record left out."""
    return sorted((str(p.relative_to(folder)) for p in folder.rglob("*")
                   if p.name != RECORD or p.parent != folder), key=os.fsencode)


@pytest.fixture(scope="module")
def bundles(build_dir, tmp_path_factory):
    """Two installations of the same build, into unrelated folders."""
    return [install(build_dir, tmp_path_factory.mktemp(name) / "zembu")
            for name in ("first", "second place")]


@pytest.fixture
def bundle(build_dir, tmp_path):
    return install(build_dir, tmp_path / "installed" / "zembu")


def desktop_entry(path):
    keyfile = GLib.KeyFile()
    keyfile.load_from_file(str(path), GLib.KeyFileFlags.NONE)
    return keyfile


def png_size(path):
    header = path.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", header[16:24])


def test_bundles_are_complete(bundles):
    for prefix in bundles:
        present = sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*")
                         if not p.is_dir())
        assert present == sorted(EXPECTED_FILES)
        for program in ("zembu", "zembu-swap", "install-desktop-entry"):
            assert os.access(prefix / program, os.X_OK)
        for size, pixels in ICON_SIZES.items():
            icon = prefix / f"share/icons/hicolor/{size}/apps/{APP_ID}.png"
            assert png_size(icon) == (pixels, pixels)


def test_desktop_entry_and_metadata_validate(bundles):
    prefix = bundles[0]
    entry_path = prefix / f"share/applications/{APP_ID}.desktop"
    metainfo_path = prefix / f"share/metainfo/{APP_ID}.metainfo.xml"
    for command in (["desktop-file-validate", str(entry_path)],
                    ["appstreamcli", "validate", "--no-net", str(metainfo_path)]):
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, result.stdout + result.stderr

    entry = desktop_entry(entry_path)
    group = "Desktop Entry"
    assert entry.get_string(group, "Name") == CONFIG["name"]
    assert entry.get_string(group, "Icon") == APP_ID
    assert entry.get_string(group, "StartupWMClass") == APP_ID
    assert entry.get_string(group, "Exec") == "zembu"
    assert entry.get_boolean(group, "Terminal") is False
    assert entry.get_string(group, "Categories")

    component = ET.parse(metainfo_path).getroot()
    assert component.findtext("id") == APP_ID
    assert component.findtext("name") == CONFIG["name"]
    assert component.find("launchable").text == f"{APP_ID}.desktop"
    releases = component.findall("releases/release")
    assert [r.get("version") for r in releases] == [CONFIG["version"]]
    assert releases[0].get("date")


def sanitized(build_dir):
    cache = (build_dir / "CMakeCache.txt").read_text()
    return "ZEMBU_SANITIZE:BOOL=ON" in cache


def test_no_installed_file_names_the_build_or_the_prefix(bundles, build_dir):
    # A sanitizer build is never shipped: clang's sanitizer metadata names the source files
    # by their absolute paths whatever the prefix maps say, so its programs are left out.
    skipped = {"zembu", "zembu-swap"} if sanitized(build_dir) else set()
    for prefix in bundles:
        needles = {os.fsencode(p) for p in (build_dir, SOURCE_DIR, prefix, prefix.resolve())}
        for path in prefix.rglob("*"):
            if path.is_file() and str(path.relative_to(prefix)) not in skipped:
                data = path.read_bytes()
                for needle in needles:
                    assert needle not in data, f"{path} holds {needle!r}"


def test_program_has_no_rpath(bundles):
    dynamic = subprocess.run(["readelf", "-d", str(bundles[0] / "zembu")], check=True,
                             capture_output=True, text=True).stdout
    assert "RPATH" not in dynamic and "RUNPATH" not in dynamic, dynamic


def test_bundle_runs_from_a_moved_folder(bundle, tmp_path):
    moved = tmp_path / "moved elsewhere" / "zembu"
    moved.parent.mkdir()
    shutil.move(str(bundle), str(moved))
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=str(tmp_path / "home"), XDG_DATA_HOME=str(tmp_path / "data"))
    # Without a display the program gets as far as opening one: it loaded and started.
    result = subprocess.run([str(moved / "zembu")], capture_output=True, text=True, env=env,
                            stdin=subprocess.DEVNULL, timeout=60)
    assert result.returncode == NO_DISPLAY_STATUS, result.stderr
    assert NO_DISPLAY_TEXT in result.stderr
    assert "error while loading shared libraries" not in result.stderr


def run_installer(bundle, home, data_home, *options):
    """data_home: the value of XDG_DATA_HOME, or None to leave it unset."""
    env = dict(os.environ, HOME=str(home))
    env.pop("XDG_DATA_HOME", None)
    if data_home is not None:
        env["XDG_DATA_HOME"] = data_home
    return subprocess.run([str(bundle / "install-desktop-entry"), *options], capture_output=True,
                          text=True, env=env, timeout=60)


# The databases that update-desktop-database and gtk-update-icon-cache keep up to date.
CACHES = {"mimeinfo.cache", "icon-theme.cache"}


def tree(folder):
    """Every entry below `folder` but the caches, with a link's target."""
    return {str(p.relative_to(folder)): os.readlink(p) if p.is_symlink() else p.is_dir()
            for p in folder.rglob("*") if p.name not in CACHES} if folder.exists() else {}


@pytest.mark.parametrize("folder", ["plain", "with blanks $HOME \"quotes\" `ticks` [a]*"])
def test_remove_takes_away_exactly_what_install_added(bundle, tmp_path, folder):
    home = tmp_path / "home"
    home.mkdir()
    located = tmp_path / folder / "zembu"
    located.parent.mkdir()
    shutil.move(str(bundle), str(located))
    data = tmp_path / "data"
    # What was there before: another app's entry and icon, and a folder of ours, empty.
    (data / "applications").mkdir(parents=True)
    (data / "applications/other.desktop").write_text("[Desktop Entry]\n")
    (data / "icons/hicolor/48x48/apps").mkdir(parents=True)
    (data / "icons/hicolor/48x48/apps/other.png").write_bytes(b"png")
    before = tree(data)
    assert run_installer(located, home, str(data)).returncode == 0
    assert tree(data) != before
    removed = run_installer(located, home, str(data), "--remove")
    assert removed.returncode == 0, removed.stderr
    assert f"removed {data / 'applications' / (APP_ID + '.desktop')}" in removed.stdout
    # Only the folders it made stay (they may have been there before).
    after = tree(data)
    assert {k: v for k, v in after.items() if v is not True} == \
        {k: v for k, v in before.items() if v is not True}
    # Once more, and after the bundle is gone: nothing to do, nothing fails.
    assert run_installer(located, home, str(data), "--remove").returncode == 0
    assert tree(data) == after


def test_remove_leaves_what_another_bundle_added(bundle, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    other = tmp_path / "other" / "zembu"
    shutil.copytree(bundle, other, symlinks=True)
    data = tmp_path / "data"
    assert run_installer(other, home, str(data)).returncode == 0
    added = tree(data)
    # The bundle that did not add them removes nothing of the other's.
    removed = run_installer(bundle, home, str(data), "--remove")
    assert removed.returncode == 0, removed.stderr
    assert "belongs to another bundle; left as it is" in removed.stderr
    assert tree(data) == added


@pytest.mark.parametrize("folder, data_home", [
    ("plain", "data"),
    ("with blanks $HOME \"quotes\" `ticks` back\\slash 'single'", "data"),
    ("plain", None),  # XDG_DATA_HOME unset: ~/.local/share
    ("plain", ""),  # set but empty: ~/.local/share as well
])
def test_install_desktop_entry(bundle, tmp_path, folder, data_home):
    home = tmp_path / "home"
    home.mkdir()
    located = tmp_path / folder / "zembu"
    located.parent.mkdir(exist_ok=True)
    shutil.move(str(bundle), str(located))
    data = tmp_path / data_home if data_home else home / ".local/share"
    entry_path = data / "applications" / f"{APP_ID}.desktop"
    program = str(located.resolve() / "zembu")

    for _ in range(2):  # a second run is harmless and writes the same
        xdg = str(tmp_path / data_home) if data_home else data_home
        result = run_installer(located, home, xdg)
        assert result.returncode == 0, result.stderr
        assert str(entry_path) in result.stdout

        validated = subprocess.run(["desktop-file-validate", str(entry_path)],
                                   capture_output=True, text=True)
        assert validated.returncode == 0, validated.stdout
        entry = desktop_entry(entry_path)
        assert entry.get_string("Desktop Entry", "TryExec") == program
        ok, argv = GLib.shell_parse_argv(entry.get_string("Desktop Entry", "Exec"))
        assert ok and argv == [program]
        assert entry.get_string("Desktop Entry", "Icon") == APP_ID
        # GLib's launchers accept it (they check TryExec and the program).
        assert Gio.DesktopAppInfo.new_from_filename(str(entry_path)) is not None

        leftovers = [p.name for p in entry_path.parent.iterdir() if p.name.startswith(".")]
        assert leftovers == []
        for size in ICON_SIZES:
            link = data / f"icons/hicolor/{size}/apps/{APP_ID}.png"
            assert link.is_symlink()
            assert link.resolve() == (located / f"share/icons/hicolor/{size}/apps/"
                                      f"{APP_ID}.png").resolve()


def test_install_desktop_entry_refuses_a_path_launchers_cannot_run(bundle, tmp_path):
    located = tmp_path / "100%" / "zembu"
    located.parent.mkdir()
    shutil.move(str(bundle), str(located))
    result = run_installer(located, tmp_path, str(tmp_path / "data"))
    assert result.returncode == 1
    assert "%" in result.stderr
    assert not (tmp_path / "data" / "applications").exists()


def test_the_record_names_the_app_and_every_installed_path(bundles):
    for prefix in bundles:
        record = json.loads((prefix / RECORD).read_text())
        assert record == {"identifier": APP_ID, "version": CONFIG["version"],
                          "paths": all_paths(prefix)}
        assert "share/icons/hicolor" in record["paths"]


def test_the_record_is_the_same_with_strip_and_destdir(build_dir, tmp_path, bundles):
    staged = tmp_path / "stage"
    env = dict(os.environ, DESTDIR=str(staged))
    install(build_dir, "/opt/zembu", "--strip", env=env)
    prefix = staged / "opt" / "zembu"
    assert (prefix / RECORD).read_text() == (bundles[0] / RECORD).read_text()
    assert json.loads((prefix / RECORD).read_text())["paths"] == all_paths(prefix)


def other_record(folder):
    folder.mkdir(parents=True)
    (folder / RECORD).write_text(json.dumps(
        {"identifier": "org.example.other", "version": "1.0.0", "paths": ["bin"]}))
    (folder / "bin").mkdir()


@pytest.mark.parametrize("layout, why", [
    # `--prefix ~/.local`: the user's programs and data beside it.
    (lambda p: (p / "bin").mkdir(parents=True) or (p / "bin" / "tool").write_text("x"),
     "it has no zembu-bundle.json"),
    # Another app's folder.
    (other_record, 'names "org.example.other"'),
    # A bundle of ours with a file of the user's added.
    ("ours+notes", 'it holds "notes.txt", which is not part of the bundle'),
    # Not a folder at all.
    (lambda p: p.write_text("a file"), "is not a folder"),
])
def test_install_refuses_a_prefix_that_holds_anything_else(build_dir, tmp_path, layout, why):
    prefix = tmp_path / "prefix"
    if layout == "ours+notes":
        install(build_dir, prefix)
        (prefix / "notes.txt").write_text("mine")
    else:
        layout(prefix)
    before = {str(p): p.read_bytes() if p.is_file() else None for p in [prefix, *prefix.rglob("*")]
              if not p.is_dir()}
    done = install(build_dir, prefix, check=False)
    assert done.returncode != 0
    said = " ".join(done.stderr.split())  # CMake wraps the message's lines
    assert why in said
    assert "install into a folder of its own, such as ~/.local/opt/zembu" in said
    after = {str(p): p.read_bytes() if p.is_file() else None for p in [prefix, *prefix.rglob("*")]
             if not p.is_dir()}
    assert after == before


def test_install_replaces_a_bundle_of_ours(build_dir, tmp_path):
    prefix = install(build_dir, tmp_path / "zembu")
    # What an older version installed and this one does not: gone with the old bundle.
    record = json.loads((prefix / RECORD).read_text())
    (prefix / "share" / "old.txt").write_text("old")
    record["paths"] = sorted(record["paths"] + ["share/old.txt"], key=os.fsencode)
    record["version"] = "0.0.1"
    (prefix / RECORD).write_text(json.dumps(record))
    install(build_dir, prefix)
    assert not (prefix / "share" / "old.txt").exists()
    record = json.loads((prefix / RECORD).read_text())
    assert record["version"] == CONFIG["version"]
    assert record["paths"] == all_paths(prefix)
    # An empty folder is fine too.
    empty = tmp_path / "empty"
    empty.mkdir()
    install(build_dir, empty)
    assert json.loads((empty / RECORD).read_text())["paths"] == all_paths(empty)
