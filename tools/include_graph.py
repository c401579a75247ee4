#!/usr/bin/env python3
"""Prints the #include edges between the folders of src/ and checks them
against the layer order below.

    tools/include_graph.py [SRC_DIR]

A folder may include its own headers and those of folders in lower layers;
folders of one layer do not include each other. An edge that runs back up
(or sideways), an edge named in FORBIDDEN, an include of a folder in
ONLY_FROM from a layer below the one named there, or a folder no layer names
fails the check (exit code 1). A layer may name folders that do not exist yet.
"""

import os
import re
import sys

# Lowest first. A new folder goes into the lowest layer above everything it
# includes.
LAYERS = [
    ["utils"],
    ["trust"],  # who signed a program, SHA-256, the certificate owners
    ["events", "config", "net", "toolkit"],  # net: the curl layer
    ["analytics", "download"],
    ["install"],
    ["flow"],  # the install flow every front end shares
    ["ui"],
    ["app"],
]

# Edges refused whatever the layers say, with the reason printed beside them.
FORBIDDEN = {
    ("analytics", "download"): "analytics sends through net/, never through the downloaders",
}

# Folders that only the layers from a given folder up may include, with
# the reason printed beside an include from below.
ONLY_FROM = {
    "toolkit": ("ui", "nothing below ui/ includes the toolkit: only the front ends draw windows"),
}

# Edges allowed only to the headers named, with the reason printed beside
# any other.
ONLY_THROUGH = {
    ("install", "download"): (["download/downloader.h"], "install/ downloads only through the downloader interface"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"(([^"/]+)/[^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inl")


def collect_edges(src_dir):
    """{(from, to): [(path, line, header), ...]} for includes between two folders."""
    edges = {}
    folders = set()
    for folder in sorted(os.listdir(src_dir)):
        top = os.path.join(src_dir, folder)
        if not os.path.isdir(top):
            continue
        folders.add(folder)
        for root, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        match = INCLUDE.match(text)
                        if not match or match.group(2) == folder:
                            continue
                        where = (os.path.relpath(path, src_dir), number, match.group(1))
                        edges.setdefault((folder, match.group(2)), []).append(where)
    return folders, edges


def layer_of(folder):
    for index, layer in enumerate(LAYERS):
        if folder in layer:
            return index
    return None


def check(src_dir, out=sys.stdout):
    folders, edges = collect_edges(src_dir)
    faults = []
    for folder in sorted(folders):
        if layer_of(folder) is None:
            faults.append(f"src/{folder} is in no layer: add it to LAYERS in tools/include_graph.py")

    out.write("include edges between src/ folders (layer: lowest 0):\n")
    for (source, target), places in sorted(edges.items()):
        low, high = layer_of(target), layer_of(source)
        out.write(f"  {source} ({high}) -> {target} ({low}): {len(places)}\n")
        if (source, target) in FORBIDDEN:
            reason = FORBIDDEN[(source, target)]
        elif target not in folders:
            reason = f"src/{target} does not exist"
        elif low is None or high is None:
            continue  # reported above
        elif target in ONLY_FROM and high < layer_of(ONLY_FROM[target][0]):
            reason = ONLY_FROM[target][1]
        elif low >= high:
            reason = "runs back up the layers" if low > high else "between folders of one layer"
        elif (source, target) in ONLY_THROUGH:
            headers, why = ONLY_THROUGH[(source, target)]
            for path, number, header in places:
                if header not in headers:
                    faults.append(f"src/{path}:{number}: {source} -> {header}: {why}")
            continue
        else:
            continue
        for path, number, _ in places:
            faults.append(f"src/{path}:{number}: {source} -> {target}: {reason}")

    out.write("layers, lowest first:\n")
    for index, layer in enumerate(LAYERS):
        shown = ", ".join(f if f in folders else f"{f} (not yet)" for f in layer)
        out.write(f"  {index}: {shown}\n")
    for fault in faults:
        out.write(f"FAULT {fault}\n")
    return not faults


def main(argv):
    src_dir = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    if not os.path.isdir(src_dir):
        sys.stderr.write(f"no folder {src_dir}\n")
        return 2
    return 0 if check(src_dir) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
