"""Fixtures of the release tests: the build folder under test (ZEMBU_BUILD_DIR) and its
zembu-release tool."""
import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]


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
