#!/usr/bin/env python3
"""Fails when an executable imports, at load time, a library that is not a
KnownDLL.

  check_imports.py OBJDUMP PROGRAM.exe

An elevated installer started from a Downloads folder would load such a
library from that folder before its own code could harden anything.
Everything else is delay-loaded: it loads after the entry routine has
restricted the search to the system folder.
"""

import re
import subprocess
import sys

ALLOWED = {
    # KnownDLLs of Windows 10
    "advapi32", "clbcatq", "combase", "comdlg32", "coml2", "difxapi", "gdi32", "gdiplus", "imagehlp",
    "imm32", "kernel32", "msctf", "msvcrt", "normaliz", "nsi", "ole32", "oleaut32", "psapi", "rpcrt4",
    "sechost", "setupapi", "shcore", "shell32", "shlwapi", "user32", "wldap32", "ws2_32", "ntdll",
}


def imports(objdump, program):
    text = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True).stdout
    return re.findall(r"DLL Name: (\S+)", text)


def main():
    objdump, program = sys.argv[1], sys.argv[2]
    static = imports(objdump, program)
    if not static:
        sys.exit("no import table read from %s" % program)
    bad = [n for n in static if n.lower().rsplit(".", 1)[0] not in ALLOWED]
    print("load-time imports:", ", ".join(static))
    if bad:
        sys.exit("not KnownDLLs, loaded before the search path is hardened: " + ", ".join(bad))


if __name__ == "__main__":
    main()
