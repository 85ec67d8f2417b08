#!/usr/bin/env python3
"""Holds the includes of every source file under src/ to the layer table at the top of
src/CMakeLists.txt: a folder includes its own headers and those of the folders its row
names, and a row names only folders above it, so every arrow points down.

    check_layers.py SRC_DIR

Prints each arrow the table does not allow and exits 1; exits 0 when there is none."""

import pathlib
import re
import sys

ROW = re.compile(r"^#   ([a-z_]+)\s{2,}(-|[a-z_]+(?: [a-z_]+)*)(?:\s{2,}.*)?$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
TOP = "settings.cpp"  # compiled by each program with its own values: above every folder


def layer_table(cmake_lists):
    """{folder: set of folders it may include}, in the table's order (bottom up)."""
    table = {}
    for line in cmake_lists.read_text().splitlines():
        match = ROW.match(line)
        if match and match.group(1) != "folder":
            reached = set() if match.group(2) == "-" else set(match.group(2).split())
            table[match.group(1)] = reached
    return table


def faults(src):
    table = layer_table(src / "CMakeLists.txt")
    if not table:
        return ["src/CMakeLists.txt has no layer table"]
    found = []
    seen = []
    for folder, reached in table.items():
        for other in sorted(reached - set(seen)):
            found.append(f"layer table: {folder} reaches {other}, which is not below it")
        seen.append(folder)
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for folder in sorted(folders - set(table)):
        found.append(f"layer table: src/{folder} has no row")
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c") or not path.is_file():
            continue
        relative = path.relative_to(src)
        source = relative.parts[0] if len(relative.parts) > 1 else TOP
        for header in INCLUDE.findall(path.read_text(errors="replace")):
            target = header.split("/")[0]
            if "/" not in header or target not in folders or target == source:
                continue  # the file's own folder, a generated header, or a toolkit's own
            if source == TOP or target in table.get(source, set()):
                continue
            found.append(f"src/{relative} includes {header}: {source} may not reach {target}")
    return found


def main():
    found = faults(pathlib.Path(sys.argv[1]))
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
