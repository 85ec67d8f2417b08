"""Reads what the windows of a running app show, through the accessibility bus (AT-SPI), as
a screen reader does. Run it as a program, in the app's session (DISPLAY and the session bus):

    /usr/bin/python3 a11y.py PID "Window name"

prints, as one JSON list, the name and the text of every element of that window (empty
ones left out), or exits 1 when the app has no such window on the bus;

    /usr/bin/python3 a11y.py tree PID

prints the app's whole accessible tree as JSON: each element a list of its role, its name
and its children, or exits 1 when the app is not on the bus;

    /usr/bin/python3 a11y.py focus PID SECONDS

listens for SECONDS and prints, one JSON list a line, the role and the name of each element
of the app (its own or its web process's; PID 0: of any program on the bus, for a listener
that starts before the app) that a screen reader is told has taken the focus. It prints
"listening" first, once it has registered with the bus;

    /usr/bin/python3 a11y.py events PID SECONDS

listens the same way for what a screen reader speaks from: the focus, the active descendant
of a list or grid, text and children added (a live region's news) and announcements. Each
event is one JSON object a line: "t" (seconds since listening began, when it arrived), "type",
"role" and "name" of its source, "live" (the source's live attributes: "live",
"container-live", "container-relevant", "atomic", when it has any), and "what", the role and
name of the element an event is about (the new active descendant, the added child) or the
inserted text or announcement, and for an added child "text", all the text in it. A line
"read PID" on its standard input has it read the whole tree of the app PID, as a screen reader
reads a page that has loaded (WebKit tells of changes only below elements a reader has
already seen); it then prints "read"."""

import json
import pathlib
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# A broken page can nest without end; a screen reader stops somewhere too.
MAX_DEPTH = 60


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


def app_of(pid):
    for app in children(Atspi.get_desktop(0)):
        try:
            if app.get_process_id() == pid:
                return app
        except GLib.Error:  # an app that has ended but is still listed
            continue
    return None


def window_texts(pid, window):
    app = app_of(pid)
    for top in children(app) if app else ():
        if top.get_name() == window:
            return texts(top)
    return None


def tree(node, depth=0):
    below = [tree(child, depth + 1) for child in children(node)] if depth < MAX_DEPTH else []
    return [node.get_role_name(), node.get_name() or "", below]


def family(pid):
    """`pid` and every process below it: the page's elements are WebKit's web process's."""
    parents = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        parents.setdefault(int(text[text.rindex(")") + 2:].split()[1]), []).append(
            int(stat.parent.name))
    found, todo = set(), [pid]
    while todo:
        found.add(todo[-1])
        todo.extend(parents.get(todo.pop(), []))
    return found


def listen_for_focus(pid, seconds):
    def on_focus(event):
        if not event.detail1:  # the focus left it
            return
        try:
            if pid and event.source.get_process_id() not in family(pid):
                return
            print(json.dumps([event.source.get_role_name(), event.source.get_name() or ""]),
                  flush=True)
        except GLib.Error:  # the element went away meanwhile
            pass

    listener = Atspi.EventListener.new(on_focus)
    listener.register("object:state-changed:focused")
    print("listening", flush=True)
    GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit() or False)
    Atspi.event_main()


# What Orca listens for to speak a page (besides the focus): its live region handling reads
# the source's live attributes of every insertion and every child added.
SPOKEN = ("object:state-changed:focused", "object:active-descendant-changed",
          "object:text-changed:insert", "object:children-changed:add", "object:announcement")
LIVE_ATTRIBUTES = ("live", "container-live", "container-relevant", "container-atomic", "atomic")


def describe(value):
    if isinstance(value, Atspi.Accessible):
        return [value.get_role_name(), value.get_name() or ""]
    return value if isinstance(value, (str, int, float)) or value is None else str(value)


def all_text(node, depth=0):
    """The text of `node` and all below it, as a reader speaks an added element."""
    found = []
    if "Text" in node.get_interfaces():
        found.append(Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)))
    if depth < MAX_DEPTH:
        found.extend(all_text(child, depth + 1) for child in children(node))
    return " ".join(part for part in found if part.strip())


def listen_for_events(pid, seconds):
    start = GLib.get_monotonic_time()
    members = family(pid) if pid else set()

    def on_event(event):
        if event.type == "object:state-changed:focused" and not event.detail1:
            return
        try:
            if pid and event.source.get_process_id() not in members:
                members.update(family(pid))  # a web process started since
                if event.source.get_process_id() not in members:
                    return
            found = {"t": round((GLib.get_monotonic_time() - start) / 1e6, 3),
                     "type": event.type, "role": event.source.get_role_name(),
                     "name": event.source.get_name() or ""}
            if event.type.startswith(("object:text-changed", "object:children-changed")):
                attributes = event.source.get_attributes() or {}
                live = {key: attributes[key] for key in LIVE_ATTRIBUTES if key in attributes}
                if live:
                    found["live"] = live
            found["what"] = describe(event.any_data)
            if event.type == "object:children-changed:add" and isinstance(event.any_data,
                                                                          Atspi.Accessible):
                found["text"] = all_text(event.any_data)
            print(json.dumps(found), flush=True)
        except GLib.Error:  # the element went away meanwhile
            pass

    def on_command(channel, _):
        line = channel.readline()
        if not line:
            return False
        command = line.split()
        if command and command[0] == "read":
            app = app_of(int(command[1]))
            if app is not None:
                tree(app)
            print("read", flush=True)
        return True

    listener = Atspi.EventListener.new(on_event)
    for kind in SPOKEN:
        listener.register(kind)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP,
                      on_command)
    print("listening", flush=True)
    GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit() or False)
    Atspi.event_main()


def main(argv):
    if argv[1] == "tree":
        app = app_of(int(argv[2]))
        if app is None:
            return 1
        print(json.dumps(tree(app)))
    elif argv[1] == "focus":
        listen_for_focus(int(argv[2]), float(argv[3]))
    elif argv[1] == "events":
        listen_for_events(int(argv[2]), float(argv[3]))
    else:
        found = window_texts(int(argv[1]), argv[2])
        if found is None:
            return 1
        print(json.dumps(found))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
