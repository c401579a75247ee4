#!/usr/bin/env python3
"""Makes a delay-load import library from MinGW's ordinary one.

  make_delay_lib.py --nm NM --dlltool DLLTOOL --import-lib libX.a --dll X.dll --out libX.a

Every function the import library names goes into a module definition, and
dlltool turns that into an import library whose calls load the DLL on first
use instead of at process start.
"""

import argparse
import os
import subprocess
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--nm", required=True)
    p.add_argument("--dlltool", required=True)
    p.add_argument("--import-lib", required=True)
    p.add_argument("--dll", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()

    listing = subprocess.run([a.nm, a.import_lib], check=True, capture_output=True, text=True).stdout
    names = sorted({line.split()[-1][len("__imp_"):] for line in listing.splitlines()
                    if " I __imp_" in line})
    if not names:
        sys.exit("%s names no functions" % a.import_lib)
    definition = os.path.splitext(a.out)[0] + ".def"
    with open(definition, "w") as f:
        f.write("LIBRARY %s\nEXPORTS\n" % a.dll)
        for name in names:
            f.write("  %s\n" % name)
    subprocess.run([a.dlltool, "--input-def", definition, "--dllname", a.dll, "--output-delaylib", a.out],
                   check=True)


if __name__ == "__main__":
    main()
