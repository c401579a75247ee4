#!/usr/bin/env python3
"""Prints where two builds of a PE image differ: how many bytes, and the
first differing offsets with the header field or section each lies in.

    pe_difference.py A.exe B.exe
"""

import struct
import sys


def regions(data):
    """(begin, end, name) of the headers and every section's raw data."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    found = [(pe + 8, pe + 12, "PE header TimeDateStamp"), (pe + 24 + 64, pe + 24 + 68, "PE header CheckSum"),
             (0, table + 40 * sections, "headers")]
    for i in range(sections):
        name, _, _, size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        found.append((raw, raw + size, "section " + name.rstrip(b"\0").decode(errors="replace")))
    return found


def where(offset, found):
    return next((name for begin, end, name in found if begin <= offset < end), "after the sections")


def main():
    a, b = (open(p, "rb").read() for p in sys.argv[1:3])
    if len(a) != len(b):
        print("sizes differ: %d and %d bytes" % (len(a), len(b)))
    differing = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
    print("%d bytes differ" % len(differing))
    found = regions(a)
    by_place = {}
    for i in differing:
        by_place.setdefault(where(i, found), []).append(i)
    for place, offsets in by_place.items():
        print("  %-28s %5d bytes, first at 0x%x" % (place, len(offsets), offsets[0]))


if __name__ == "__main__":
    main()
