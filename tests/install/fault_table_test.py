#!/usr/bin/env python3
"""Hostile download servers against the whole job, through the headless
install driver: every row of the fault table with each downloader type as
configured (1 single connection, 2 the system's URL service, 3 segmented),
the fallback to the next downloader on, as the installer ships.

Each run must end in success (where the server lets a sound package through)
or in the network-failure prompt (1004), within the row's time bound and the
row's bound on requests (the server's request log), with no package file
left in the install folder and, after a failure, nothing started.

The runs share no state (a folder and a request-log id each), so they run
side by side; LUMAVOX_FAULT_JOBS sets how many (default 8: the runs mostly
wait on timeouts and pauses), the longest first. Set LUMAVOX_FAULT_ROWS to a comma-separated
list of row names to run only those.

Environment: LUMAVOX_BUILD_DIR (the build folder), LUMAVOX_INSTALL_DRIVER,
LUMAVOX_DEMO_PACKAGE, LUMAVOX_LARGE_DEMO_PACKAGE, LUMAVOX_HTTP_SERVER_SCRIPT.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

BUILD = os.environ.get("LUMAVOX_BUILD_DIR", "build")
DRIVER = os.environ.get("LUMAVOX_INSTALL_DRIVER", os.path.join(BUILD, "tools/install_driver/install_driver.exe"))
PACKAGE = os.environ.get("LUMAVOX_DEMO_PACKAGE",
                         os.path.join(BUILD, "tests/fixtures/package/lumavox_demo_package.exe"))
LARGE = os.environ.get("LUMAVOX_LARGE_DEMO_PACKAGE",
                       os.path.join(BUILD, "tests/fixtures/package/lumavox_demo_package_large.exe"))
SERVER = os.environ.get("LUMAVOX_HTTP_SERVER_SCRIPT",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     "../fixtures/http_server/test_http_server.py"))
WINE_RUN = os.path.join(BUILD, "wine_run.sh")
PREFIX_C = os.path.join(BUILD, "wine/prefix/drive_c")

OK, FAIL = "success", "failure"
# The system's URL service as configured checks no digest: a package cut by
# a lying length reaches the package runner, which refuses it (2004).
BAD_PACKAGE = "bad-package"


def same(outcome, seconds, requests):
    return {t: (outcome, seconds, requests) for t in (1, 2, 3)}


# What the table proves is that every run ends, with a bounded number of
# requests. The time bounds are those of a quiet machine; on a loaded one
# (CI runs other tests beside the table's runs) a run may take this many
# times as long, but never longer than the installer promises: 10 minutes
# with the fallback chain, 5 minutes for one downloader alone.
TIME_SLACK = float(os.environ.get("LUMAVOX_FAULT_TIME_SLACK", "3"))
CHAIN_LIMIT, ALONE_LIMIT = 600, 300
DRIVER_LIMIT = 700
ALONE = ("-downloadfallback=false",)

# name, server options, {type: (outcome, seconds, requests)}, extra switches:
# the bounds of time (from the driver's start to its exit, Wine's start
# included) and of requests (HEAD and GET, redirects included), with the
# downloaders' own retries and pauses: the segmented one's transfers per
# part (a cut body costs 1 of 12 units, another failure 2, a request that
# got no byte at all 6) and one whole retry (400 ms pauses), the
# single-connection one's runs (the same costs, 500 ms), the system
# service's 3 attempts (1 s). A request waits 40 s for its first byte and
# 20 s through a silence once its body flows. Type 3 runs the whole chain:
# segmented, then single-connection, then the system service.
ROWS = [
    # curl stops at 10 redirects per run; the system service gives up after
    # 10 at once, but its HTTP layer follows redirects by itself and tells
    # of them late: up to a second of a loop (measured 26 to 145 requests)
    # passes before the stop takes.
    ("redirect_loop", "file=package,loop=1", {1: (FAIL, 20, 250), 2: (FAIL, 10, 300), 3: (FAIL, 20, 300)}),
    ("redirect_chain_30", "file=package,hops=30", {1: (FAIL, 20, 250), 2: (FAIL, 10, 60), 3: (FAIL, 20, 300)}),
    # The answer to the body's request never comes: every request waits out
    # its first-byte bound. Type 1: 2 runs, then the service's 3 attempts;
    # type 3: 3 transfers twice, then the same.
    ("stall_before_headers", "file=package,then=hang", {1: (FAIL, 230, 30), 2: (FAIL, 140, 20), 3: (FAIL, 480, 45)}),
    ("stall_before_headers_alone", "file=package,then=hang", {1: (FAIL, 100, 15), 3: (FAIL, 270, 15)}, ALONE),
    # Nothing is ever answered, not even the probe: it is asked once per run.
    ("silent_server", "file=package,head=stall,then=hang", {1: (FAIL, 230, 20), 3: (FAIL, 270, 20)}),
    # Each answer brings 300000 bytes more, then silence: the segmented
    # downloader resumes its way to the end, the single-connection one runs
    # out of runs first.
    ("stall_mid_body", "file=package,then=stall300000", {1: (FAIL, 210, 40), 2: (FAIL, 80, 20), 3: (OK, 150, 30)}),
    # A scanning proxy answers once it has fetched and checked the file; a
    # slow link falls silent for a while: both are waited for, no retry.
    ("slow_first_byte", "file=package,get=wait30", same(OK, 50, 12), (), 1),
    ("silence_mid_body", "file=package,get=quiet300000.15", same(OK, 35, 12), (), 1),
    # A range reader takes what it asked for and no more; the single
    # connection refuses a body longer than its probed length; the system
    # service refuses a body whose answer announces no length before it
    # flows (nothing could bound it: Wine's service reads a fast body in one
    # loop that no callback and no stop interrupts). Under load Wine's
    # service sometimes reads on past that refusal until the server ends the
    # body (types 1 and 2, seen once in four runs: 120 s); this server ends
    # it after 20 s, which the bounds allow, so the row proves the refusal
    # and the outcome, not Wine's loop.
    ("endless_chunked_body", "file=package,then=endless20", {1: (FAIL, 20, 40), 2: (FAIL, 10, 10), 3: (OK, 20, 15)}),
    ("length_lies_short", "file=package,then=short100000",
     {1: (FAIL, 20, 40), 2: (BAD_PACKAGE, 15, 10), 3: (FAIL, 40, 80)}),
    ("length_lies_long", "file=package,then=long100000", {1: (FAIL, 20, 30), 2: (OK, 15, 10), 3: (OK, 15, 10)}),
    ("range_416", "file=large,gethi=s416x100", {1: (OK, 20, 10), 2: (OK, 20, 10), 3: (OK, 30, 40)}),
    ("status_500", "file=package,then=s500", {1: (FAIL, 20, 35), 2: (FAIL, 15, 20), 3: (FAIL, 30, 60)}),
    ("status_503", "file=package,then=s503", {1: (FAIL, 20, 35), 2: (FAIL, 15, 20), 3: (FAIL, 30, 60)}),
    ("reset_mid_body", "file=package,then=reset300000", {1: (FAIL, 30, 40), 2: (FAIL, 15, 20), 3: (OK, 30, 40)}),
    ("range_ignored", "file=large,then=full", same(OK, 30, 40)),
    ("head_refused", "file=package,head=405", same(OK, 15, 15)),
    # Refused at once: another downloader would fetch the same bytes. The
    # system service as configured does not check.
    ("wrong_digest", "file=package,digest=wrong", {1: (FAIL, 15, 10), 2: (OK, 15, 10), 3: (FAIL, 15, 10)}),
]


def row_parts(row):
    """name, options, by type, extra switches, body requests expected (None: not checked)."""
    name, opts, by_type = row[:3]
    args = row[3] if len(row) > 3 else ()
    gets = row[4] if len(row) > 4 else None
    return name, opts, by_type, tuple(args), gets


MEASURE = os.environ.get("LUMAVOX_FAULT_MEASURE") == "1"


def start_server(folder):
    port_file = os.path.join(folder, "port")
    server = subprocess.Popen([sys.executable, SERVER, "--port-file", port_file,
                               "--serve-file", "package=" + PACKAGE, "--serve-file", "large=" + LARGE],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(port_file):
            with open(port_file) as f:
                return server, int(f.read().strip())
        time.sleep(0.05)
    server.terminate()
    raise RuntimeError("the download server did not start")


def request_log(port, case_id):
    with urllib.request.urlopen("http://127.0.0.1:%d/_log?id=%s" % (port, case_id), timeout=10) as answer:
        return [line for line in answer.read().decode().splitlines() if line]


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "%" and i + 3 <= len(text):
            out.append(chr(int(text[i + 1:i + 3], 16)))
            i += 3
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def run_case(port, name, opts, dtype, args=()):
    case_id = "%s_t%d" % (name, dtype)
    unix_dir = os.path.join(PREFIX_C, "fault_table", case_id)
    shutil.rmtree(unix_dir, ignore_errors=True)
    os.makedirs(os.path.join(unix_dir, "work"))
    win_dir = "C:\\fault_table\\" + case_id
    url = "http://127.0.0.1:%d/dl/id=%s,%s/software/206" % (port, case_id, opts)
    began = time.monotonic()
    # Each run its own protected folder: the parts one run keeps for a later
    # one are no other run's business.
    done = subprocess.run([WINE_RUN, DRIVER, "-downloadurl=" + url, "-downloadtype=%d" % dtype,
                           "-isenableappanalytics=false", "--dir=" + win_dir, "--work-place=" + win_dir + "\\work",
                           "--old-uninstaller=",
                           "--desktop=false", "--quicklaunch=false", "--no-records", "--timeout=%d" % DRIVER_LIMIT]
                          + list(args),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=DRIVER_LIMIT + 60)
    seconds = time.monotonic() - began
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    events = []
    result = None
    for line in lines:
        fields = [unescape(f) for f in line.split("\t")]
        if fields[0] == "event" and len(fields) >= 4:
            events.append((int(fields[1]), float(fields[2]), fields[3]))
        elif fields[0] == "result":
            result = fields[1]
    return {
        "id": case_id, "exit": done.returncode, "seconds": seconds, "events": events, "result": result,
        "requests": request_log(port, case_id), "left": sorted(os.listdir(unix_dir)), "output": lines,
    }


class FaultTable(unittest.TestCase):
    def test_every_row_with_every_downloader(self):
        work = tempfile.mkdtemp(prefix="fault_table_")
        server, port = start_server(work)
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        wanted = [r for r in os.environ.get("LUMAVOX_FAULT_ROWS", "").split(",") if r]
        cases = [(name, opts, dtype, expected, args, gets)
                 for name, opts, by_type, args, gets in map(row_parts, ROWS) if not wanted or name in wanted
                 for dtype, expected in sorted(by_type.items())]
        # The longest first, so that they do not end up last, alone.
        cases.sort(key=lambda case: -case[3][1])
        jobs = int(os.environ.get("LUMAVOX_FAULT_JOBS", "8"))
        began = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = [(case, pool.submit(run_case, port, case[0], case[1], case[2], case[4])) for case in cases]
            runs = [(case, future.result()) for case, future in futures]
        print("\n%-22s %4s %-8s %7s %8s  %s" % ("row", "type", "outcome", "seconds", "requests", "last events"))
        for (name, _opts, dtype, _expected, _args, _gets), run in runs:
            print("%-22s %4d %-8s %7.1f %8d  %s" % (name, dtype, run["result"], run["seconds"],
                                                  len(run["requests"]),
                                                  " ".join(str(e[0]) for e in run["events"][-4:])))
        print("total %.1f s for %d runs, %d side by side" % (time.monotonic() - began, len(runs), jobs))
        for (name, _opts, dtype, (outcome, max_seconds, max_requests), args, gets), run in runs:
            with self.subTest(row=name, type=dtype):
                detail = "\n".join(run["output"][-12:])
                codes = [e[0] for e in run["events"]]
                self.assertEqual(run["result"], OK if outcome == OK else FAIL, detail)
                self.assertEqual(run["exit"], 0 if outcome == OK else 1, detail)
                limit = ALONE_LIMIT if "-downloadfallback=false" in args else CHAIN_LIMIT
                self.assertLessEqual(run["seconds"], limit, detail)
                if not MEASURE:
                    self.assertLessEqual(run["seconds"], min(max_seconds * TIME_SLACK, limit), detail)
                    self.assertLessEqual(len(run["requests"]), max_requests, "\n".join(run["requests"][-10:]))
                if gets is not None:
                    # Requests for the body at its final URL: one per part, no retry.
                    body_gets = [r for r in run["requests"] if " GET " in r and "/files/" in r]
                    self.assertEqual(len(body_gets), gets, "\n".join(run["requests"]))
                    self.assertNotIn(1005, codes, detail)
                self.assertNotIn("__Package_lumavoxapp.exe", run["left"])
                if outcome == OK:
                    self.assertIn(2003, codes, detail)
                elif outcome == BAD_PACKAGE:
                    self.assertEqual(codes[-1:], [2004], detail)
                else:
                    self.assertEqual(codes[-1:], [1004], detail)
                    self.assertNotIn(2001, codes, "a failed download started something")
                    self.assertTrue(any(line.startswith("prompt\tnetwork-failure") for line in run["output"]), detail)


if __name__ == "__main__":
    unittest.main(verbosity=2)
