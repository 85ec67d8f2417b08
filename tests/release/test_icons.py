"""The app's icons, every file and every size in it: a rounded square whose corners are
transparent, so that no panel shows a dark box around the mark."""
import json
import struct
import subprocess

import pytest

from harness import SOURCE_DIR

CONFIG = json.loads((SOURCE_DIR / "zembu.conf.json").read_text())
ICONS = [SOURCE_DIR / name for name in CONFIG["icons"]]
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def icns_images(data):
    """The PNG images of an .icns file: "icns", its length, then (type, length, data) entries."""
    assert data[:4] == b"icns" and struct.unpack(">I", data[4:8])[0] == len(data)
    images, at = [], 8
    while at < len(data):
        kind, length = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
        assert length > 8, kind
        payload = data[at + 8:at + length]
        assert payload.startswith(PNG_MAGIC), kind
        images.append((f"{kind.decode()}", "png:-", payload))
        at += length
    return images


def images(path):
    """(label, ImageMagick input, bytes for its standard input) for each image of `path`."""
    if path.suffix == ".icns":
        return icns_images(path.read_bytes())
    if path.suffix == ".ico":
        count = len(subprocess.run(["identify", str(path)], capture_output=True, text=True,
                                   check=True, timeout=30).stdout.splitlines())
        assert count > 1
        return [(f"layer {i}", f"{path}[{i}]", None) for i in range(count)]
    return [("", str(path), None)]


def pixels(source, stdin):
    """(width, height, RGBA bytes) of one image."""
    size = subprocess.run(["identify", "-format", "%w %h", source], input=stdin,
                          capture_output=True, check=True, timeout=30).stdout.split()
    width, height = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", source, "-depth", "8", "RGBA:-"], input=stdin,
                         capture_output=True, check=True, timeout=30).stdout
    assert len(raw) == width * height * 4
    return width, height, raw


@pytest.mark.parametrize("path", ICONS, ids=[p.name for p in ICONS])
def test_icon_corners_are_transparent_and_its_middle_opaque(path):
    seen = []
    for label, source, stdin in images(path):
        width, height, raw = pixels(source, stdin)
        alpha = lambda x, y: raw[(y * width + x) * 4 + 3]  # noqa: E731
        corners = [(0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)]
        assert [alpha(x, y) for x, y in corners] == [0] * 4, (path.name, label, width)
        # The mark itself: the middle of the left edge, inside the rounded square.
        assert alpha(width // 5, height // 2) == 255, (path.name, label, width)
        seen.append(width)
    assert seen
