"""Reads what the windows of a running app show, through the accessibility bus (AT-SPI), as
a screen reader does. Run it as a program, in the app's session (DISPLAY and the session bus):

    /usr/bin/python3 a11y.py PID "Window name"

prints, as one JSON list, the name and the text of every element of that window (empty
ones left out), or exits 1 when the app has no such window on the bus."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def texts(node):
    """The names and texts of `node` and everything below it, in document order."""
    found = []
    name = node.get_name()
    if name:
        found.append(name)
    if "Text" in node.get_interfaces():
        content = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
        if content and content != name:
            found.append(content)
    for child in children(node):
        found.extend(texts(child))
    return found


def window_texts(pid, window):
    for app in children(Atspi.get_desktop(0)):
        if app.get_process_id() != pid:
            continue
        for top in children(app):
            if top.get_name() == window:
                return texts(top)
    return None


if __name__ == "__main__":
    found = window_texts(int(sys.argv[1]), sys.argv[2])
    if found is None:
        sys.exit(1)
    print(json.dumps(found))
