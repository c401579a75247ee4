#!/usr/bin/env python3
"""Writes the third-party notices of a built installer from what its link
actually took in.

    notices.py --build BUILD --exe src/app/LumavoxSetup.exe --deps DEPS --source SRC --out FILE

The executable is linked once more with a map (the same command; it must
give the same bytes, or the map would describe another program). Every
archive member and object file that put bytes into the image, and every
header the compiler read for those objects (a header-only library such as
stb_image shows only there), is traced to its owner: the project itself,
a library that tools/install_deps.sh built from a Debian source package (its
prefix records the package, the version and the package's copyright file), or
the Debian package that installed it (whose /usr/share/doc/PKG/copyright is
the source package's copyright file). Each source package becomes one section
with its version and that copyright file, verbatim. A file that nobody owns
fails the run: its licence could not be named.
"""

import argparse
import filecmp
import os
import re
import shlex
import subprocess
import sys
import tempfile

# How the notices name the libraries of the Debian source packages they
# come from, in the order they are listed; others follow by package name.
NAMES = {
    "curl": "libcurl",
    "libz-mingw-w64": "zlib",
    "7zip": "LZMA SDK 7z decoder (from 7-Zip)",
    "pugixml": "pugixml",
    "libstb": "stb_image (stb)",
    "mingw-w64": "MinGW-w64 runtime (start-up code, winpthreads, Windows headers and import libraries)",
    "gcc-mingw-w64": "GCC runtime libraries (libstdc++, libgcc)",
}
# Packages whose own version numbers the packaging, not the code: the
# version of the source they were built from (Built-Using) is the library's.
VERSION_FROM_BUILT_USING = {"gcc-mingw-w64"}


def fail(message):
    sys.exit("notices: " + message)


def link_with_map(build, exe, work):
    """Runs the executable's link command again with a map file; returns the map."""
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", os.path.relpath(exe, build)],
                              capture_output=True, text=True, check=True).stdout.splitlines()
    # Ninja wraps the link as ": && LINK && :" (with "cd DIR && " in front at times).
    link = [part for part in commands[-1].split(" && ") if " -o " in part][0]
    args = shlex.split(link)
    out_exe, out_map = os.path.join(work, "mapped.exe"), os.path.join(work, "link.map")
    args[args.index("-o") + 1] = out_exe
    args.append("-Wl,-Map=" + out_map)
    subprocess.run(args, cwd=build, check=True, capture_output=True)
    if not filecmp.cmp(out_exe, exe, shallow=False):
        fail("linking %s again with a map gave other bytes (is SOURCE_DATE_EPOCH the build's?)" % exe)
    return out_map


def contributing_inputs(map_path):
    """(archive or None, member or object) of every input that put bytes into a section."""
    inputs = set()
    entry = re.compile(r"^\s*(?:\.\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$")
    memory_map = False
    with open(map_path, errors="replace") as f:
        for line in f:
            if line.startswith("Linker script and memory map"):
                memory_map = True
                continue
            if not memory_map:
                continue
            m = entry.match(line)
            if not m or int(m.group(1), 16) == 0:
                continue
            origin = m.group(2).strip()
            am = re.match(r"^(.*\.a)\((.*)\)$", origin)
            if am:
                inputs.add((am.group(1), am.group(2)))
            elif re.search(r"\.(o|obj)$", origin):
                inputs.add((None, origin))
    return inputs


def object_headers(build):
    """Object path (relative to the build folder) -> the headers its compile read."""
    text = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True, check=True).stdout
    deps, current = {}, None
    for line in text.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = line.split(":", 1)[0]
            deps[current] = []
        elif current is not None:
            deps[current].append(line.strip())
    return deps


def compiled_objects(inputs, deps, build):
    """The build's own objects among the inputs, as keys of the deps table."""
    objects = set()
    for archive, member in inputs:
        if archive is None:
            if member in deps:
                objects.add(member)
            continue
        # An object of target T lies in .../CMakeFiles/T.dir/..., its archive is libT.a.
        target = re.sub(r"^lib|\.a$", "", os.path.basename(archive))
        folder = "CMakeFiles/%s.dir/" % target
        for key in deps:
            if folder in key and os.path.basename(key) == member:
                objects.add(key)
    return objects


def absolute(path, build):
    return os.path.normpath(path if os.path.isabs(path) else os.path.join(build, path))


def inside(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def read_fields(path):
    fields = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key.strip()] = value.strip()
    return fields


def owners_by_dpkg(paths):
    """path -> binary package, for the paths a Debian package installed."""
    owners = {}
    if not paths:
        return owners
    tried = {}
    for p in paths:
        tried[p] = p
        real = os.path.realpath(p)
        if real != p:
            tried[real] = p
    out = subprocess.run(["dpkg", "-S"] + sorted(tried), capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        packages, _, path = line.partition(": ")
        if path in tried and ", " not in packages:
            owners.setdefault(tried[path], packages.split(":")[0])
    return owners


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--exe", required=True, help="the installer, relative to the build folder")
    parser.add_argument("--deps", required=True, help="folder of the prefixes tools/install_deps.sh built")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--out", required=True, help="the notices file to write")
    args = parser.parse_args()
    build, source = os.path.realpath(args.build), os.path.realpath(args.source)
    exe = os.path.join(build, args.exe)

    prefixes = {}
    for name in sorted(os.listdir(args.deps)):
        prefix = os.path.realpath(os.path.join(args.deps, name))
        record = os.path.join(prefix, "debian-source")
        if not os.path.isfile(record) or not os.path.isfile(os.path.join(prefix, "copyright")):
            fail("%s has no record of its Debian source package (run tools/install_deps.sh)" % prefix)
        prefixes[prefix] = read_fields(record)

    with tempfile.TemporaryDirectory() as work:
        inputs = contributing_inputs(link_with_map(build, exe, work))
    if not inputs:
        fail("the link map names no input")
    deps = object_headers(build)
    files = set()
    for archive, member in inputs:
        files.add(absolute(archive if archive else member, build))
    for obj in compiled_objects(inputs, deps, build):
        files.update(absolute(h, build) for h in deps[obj])

    # Debian source package -> what the notices say of it.
    sources = {}

    def section(src, version, **fields):
        return sources.setdefault(src, dict(version=version, source_version=version, built_using="", files=set(),
                                            binaries=set(), copyright=None, copyright_name=None, how="", **fields))

    foreign = []
    for path in sorted(files):
        real = os.path.realpath(path)
        prefix = next((p for p in prefixes if inside(real, p)), None)
        if prefix:
            record = prefixes[prefix]
            s = section(record["Source"], record["Version"])
            s.update(copyright=os.path.join(prefix, "copyright"), copyright_name="debian/copyright of the source package",
                     how="built from the source package by tools/install_deps.sh")
            s["files"].add(os.path.relpath(real, prefix))
        elif not (inside(real, source) or inside(real, build)):
            foreign.append(path)
    owners = owners_by_dpkg(foreign)
    unowned = [p for p in foreign if p not in owners]
    if unowned:
        fail("no Debian package owns these parts of the installer, so their licence is unknown:\n  " +
             "\n  ".join(unowned))

    query = subprocess.run(["dpkg-query", "-W", "-f=${binary:Package}\t${source:Package}\t${source:Version}\t"
                            "${Built-Using}\n"] + sorted(set(owners.values())),
                           capture_output=True, text=True, check=True).stdout
    package_source = {}
    for line in query.splitlines():
        binary, src, version, built_using = (line.split("\t") + [""] * 4)[:4]
        package_source[binary.split(":")[0]] = (src, version, built_using)
    for path, binary in sorted(owners.items()):
        src, version, built_using = package_source[binary]
        s = section(src, version)
        s["built_using"] = built_using
        if src in VERSION_FROM_BUILT_USING and re.fullmatch(r"[^ ,]+ \(= [^)]+\)", built_using):
            s["version"] = built_using.split("(= ")[1].rstrip(")")
        s["binaries"].add(binary)
        s["files"].add(path)
        copyright = "/usr/share/doc/%s/copyright" % binary
        if s["copyright"] is None and os.path.isfile(copyright):
            s["copyright"] = s["copyright_name"] = copyright
        s["how"] = "from the Debian package%s %s" % ("s" if len(s["binaries"]) > 1 else "",
                                                      ", ".join(sorted(s["binaries"])))
    for src, s in sources.items():
        if not s["copyright"]:
            fail("the Debian source package %s has no copyright file installed" % src)

    known = list(NAMES)
    order = sorted(sources, key=lambda src: (known.index(src) if src in known else len(known), src))
    lines = ["Third-party software in LumavoxSetup.exe", "",
             "LumavoxSetup.exe contains code of the libraries below, linked into it statically. For each: its",
             "version, the Debian source package it was built from, and that package's copyright file, which",
             "names the copyright holders and gives the licence texts.", ""]
    lines += ["  %d. %s %s" % (i, NAMES.get(src, src), sources[src]["version"]) for i, src in enumerate(order, 1)]
    for i, src in enumerate(order, 1):
        s = sources[src]
        linked = sorted({os.path.basename(f) for f in s["files"] if f.endswith((".a", ".o", ".obj"))})
        headers = sorted({os.path.basename(f) for f in s["files"] if not f.endswith((".a", ".o", ".obj"))})
        built_from = s["built_using"].replace(" (= ", " ").replace(")", "")
        lines += ["", "=" * 100, "%d. %s" % (i, NAMES.get(src, src)),
                  "Version: %s (Debian source package %s %s%s)" % (s["version"], src, s["source_version"],
                                                                   ", built from " + built_from if built_from else ""),
                  "Origin: " + s["how"]]
        # A header-only library shows by its headers alone.
        lines.append("Linked: " + ", ".join(linked) if linked else "Compiled in: " + ", ".join(headers))
        lines += ["Copyright and licence (%s):" % s["copyright_name"], "-" * 100]
        with open(s["copyright"], encoding="utf-8", errors="replace") as f:
            lines += f.read().rstrip("\n").split("\n")
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    for src in order:
        print("notices: %s %s" % (NAMES.get(src, src), sources[src]["version"]))


if __name__ == "__main__":
    main()
