#!/usr/bin/python3
"""Writes the demo build's configuration (scripts/run): the shipped one, with the updater
asking the demo server, which answers 204 (no update). So the demo's update check runs for
real and a first run prints no update error, instead of asking the placeholder host.

    demo/config.py OUT PORT

The icons keep pointing at the repository's; OUT is written only when it changes, so that
a second run does not rebuild the program."""
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# The path the demo server answers with 204 (launch.py).
UPDATE_PATH = "/update/latest.json"


def demo_config(port):
    config = json.loads((ROOT / "zembu.conf.json").read_text())
    config["icons"] = [str(ROOT / icon) for icon in config["icons"]]
    updater = config["updater"]
    updater["endpoints"] = [f"http://127.0.0.1:{port}{UPDATE_PATH}?current={{{{current_version}}}}"]
    # Plain http on loopback, to the demo server only.
    updater["dangerousInsecureTransportProtocol"] = True
    return json.dumps(config, indent=2) + "\n"


def main():
    out, port = pathlib.Path(sys.argv[1]), int(sys.argv[2])
    text = demo_config(port)
    if not out.exists() or out.read_text() != text:
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text)


if __name__ == "__main__":
    main()
