"""Fixtures of the release tests: the build folder under test (ZEMBU_BUILD_DIR), its
zembu-release tool, minisign keys made for the run, the configuration of the app being
released and a small bundle."""
import os
import pathlib
import shutil
import subprocess

import pytest

from harness.release_tool import PROGRAM, write_config, write_record


@pytest.fixture(scope="session")
def build_dir():
    value = os.environ.get("ZEMBU_BUILD_DIR")
    if not value:
        pytest.fail("ZEMBU_BUILD_DIR must name the build folder (ctest sets it)")
    return pathlib.Path(value).resolve()


@pytest.fixture(scope="session")
def release_tool(build_dir):
    tool = build_dir / "zembu-release"
    assert tool.is_file(), f"{tool} is not built"

    def run(*args, env=None, cwd=None, check=False):
        result = subprocess.run([str(tool), *map(str, args)], capture_output=True, text=True,
                                env=env, cwd=cwd, timeout=120)
        if check:
            assert result.returncode == 0, result.stderr
        return result

    return run


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys")
    public, secret = folder / "minisign.pub", folder / "minisign.key"
    subprocess.run(["minisign", "-G", "-W", "-p", str(public), "-s", str(secret)], check=True,
                   capture_output=True, timeout=60)
    return public, secret


@pytest.fixture(scope="module")
def app_config(keys, tmp_path_factory):
    """The configuration of the app being released, trusting the test key."""
    return write_config(tmp_path_factory.mktemp("config") / "zembu.conf.json", [keys[0]])


@pytest.fixture
def bundle(tmp_path):
    """A small bundle folder with its record: the program and the swap helper, a plain file,
    a sub-folder, a symbolic link, and a set-uid file whose set-uid bit the package must
    drop."""
    root = tmp_path / "bundle"
    (root / "share/icons").mkdir(parents=True)
    for program in ("zembu", "zembu-swap"):
        shutil.copy(PROGRAM, root / program)
        (root / program).chmod(0o755)
    (root / "share/icons/icon.png").write_bytes(b"png" * 1000)
    (root / "share/icons/icon.png").chmod(0o640)
    (root / "share/b-notes.txt").write_text("notes\n")
    (root / "current").symlink_to("zembu")
    (root / "helper").write_bytes(b"helper")
    (root / "helper").chmod(0o4755)
    write_record(root)
    return root
