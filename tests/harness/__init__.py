"""The tests' harness, one package for every Python test (tests/pytest.ini puts tests/ on
pytest's path): a virtual display, a D-Bus session bus, the origin server, the app launcher,
the recorder open command and xdotool helpers for the end-to-end tests; loopback HTTP(S)
servers, a forward proxy and throw-away certificates for the updater's tests; what the
release tests share. Programs outside pytest (bench/, demo/) put tests/ on their path."""

import pathlib

# This folder, whose scripts (a11y.py, dragsource.py, clipboard.py, open-recorder,
# certs.py, update_servers.py) tests run as programs of their own.
FOLDER = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = FOLDER.parents[1]
