#!/usr/bin/env python3
"""The installer executable's three figures, printed with their targets:

1. Process start to the main window's first complete paint, beside the
   installer a publisher would otherwise build (nsis_peer.nsi: NSIS with
   the modern UI, its welcome page) and a plain Win32 program that opens a
   window of the same size, all timed the same way by first_paint_timer.exe
   (from the process's creation to the first moment the screen shows the
   window's final picture), alternately in the same run; medians and the
   installer's ratios to the peer (target <= 0.9) and to the plain window
   (target <= 1.25). At 100 % and 200 % display scale: the prefix's
   LogPixels is set to 192 for the second round and set back afterwards.
   Before and after the runs, the steadiness of the machine (a fixed loop
   timed fifteen times): a wide spread says the figures of this run are
   the host's as much as the programs'.
2. The size of LumavoxSetup.exe after stripping (target <= 1.5 MiB), with its
   biggest contributors by library and by object file, from a linker map of
   the same link.
3. The peak working set of the installer process over a whole install of the
   demo package through its window (target <= 40 MiB): the process's peak
   resident set (VmHWM; under Wine a Windows process is one Linux process),
   the highest of --peak-runs installs, beside the plain window's peak (the
   floor Wine costs) and, with --baseline, an earlier build's installs
   measured alternately in the same run. memory_profile.py beside this
   script shows where the working set goes.

  installer_bench.py [BUILD_DIR] [--runs N] [--no-build] [--only FIGURE]
                    [--baseline OTHER_LumavoxSetup.exe]... [--peak-runs N]
                    [--dpi 96|120|144|192]...
"""

import argparse
import glob
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "gui"))
from gui_driver import Collector, DownloadServer, Installer, Paths, Probe, Screen, Skins, Wine  # noqa: E402

MIB = 1048576.0
TARGETS = {"ratio": 1.25, "peer": 0.9, "size": 1.5 * MIB, "peak": 40 * MIB}


def verdict(ok):
    return "OK" if ok else "OVER TARGET"


def first_paint(wine, timer, cls, program):
    # Once in a long while a Wine program ends at its start with exit code 1
    # and no output; such a run is taken again, at most twice.
    for attempt in range(3):
        rc, out = wine.run([timer, cls, program], timeout=120)
        values = dict(line.split() for line in out.splitlines() if len(line.split()) == 2)
        if rc == 0 and "first_complete_paint" in values:
            return float(values["first_complete_paint"]), float(values["window_shown"])
        print("  (first_paint_timer failed for %s, exit code %d: %s)" % (program, rc, out.strip() or "no output"),
              file=sys.stderr)
    raise RuntimeError("first_paint_timer failed three times for %s" % program)


DESKTOP_KEY = r"HKCU\Control Panel\Desktop"


def log_pixels(wine):
    """The prefix's display scale (LogPixels), or None when it is not set."""
    rc, out = wine.run(["reg", "query", DESKTOP_KEY, "/v", "LogPixels"])
    for line in out.splitlines() if rc == 0 else []:
        parts = line.split()
        if len(parts) == 3 and parts[0] == "LogPixels" and parts[1] == "REG_DWORD":
            return int(parts[2], 0)
    return None


def set_log_pixels(wine, value):
    """Sets the prefix's display scale (None: removes the value); programs
    started afterwards read it."""
    if value is None:
        rc, out = wine.run(["reg", "delete", DESKTOP_KEY, "/v", "LogPixels", "/f"])
    else:
        rc, out = wine.run(["reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(value), "/f"])
    if rc != 0 or log_pixels(wine) != value:
        raise RuntimeError("LogPixels could not be set to %s: %s" % (value, out))


def nsis_temp_folders(wine):
    """The plug-in folders NSIS installers unpack into the user's temporary
    folder; a peer ended by the timer leaves its own behind."""
    return set(glob.glob(os.path.join(wine.prefix, "drive_c", "users", "*", "Temp", "ns*.tmp")))


def steadiness(rounds=15):
    """The spread of a fixed piece of work timed again and again with short
    pauses between: on a machine to itself the slowest run is close to the
    fastest; a host shared with busy neighbours spreads them wide, and the
    start-up figures with them."""
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        x = 0
        for i in range(200000):
            x += i * i
        times.append((time.perf_counter() - t0) * 1000)
        time.sleep(0.2)
    return min(times), statistics.median(times), max(times)


def print_steadiness(when):
    best, median, worst = steadiness()
    print("steadiness of this machine %s: a fixed loop took %.1f ms at best, %.1f median, %.1f at worst "
          "(worst / best %.2f; near 1 on a machine to itself)" % (when, best, median, worst, worst / best))


def startup_at(wine, timer, programs, runs, dpi):
    """Times every program alternately, runs rounds; prints the medians,
    the installer's ratios to the peer and to the plain window, and each
    baseline against this build."""
    left_before = nsis_temp_folders(wine)
    try:
        for _, cls, exe, _ in programs:  # warms the file cache for all
            first_paint(wine, timer, cls, exe)
        # Each round starts with another program: the one after a killed
        # program overlaps with the end of that process.
        for i in range(runs):
            for _, cls, exe, times in programs[i % len(programs):] + programs[:i % len(programs)]:
                times.append(first_paint(wine, timer, cls, exe))
    finally:
        for folder in nsis_temp_folders(wine) - left_before:
            shutil.rmtree(folder, ignore_errors=True)
    # On a shared machine the medians move with the load of the moment; the
    # fastest run of each (the least disturbed one) and the comparison within
    # each round of the rotation are steadier.
    print("process start to first complete paint at %d DPI (%d %%), median of %d, alternating; fastest run in "
          "brackets:" % (dpi, round(dpi * 100 / 96), runs))
    for name, _, _, times in programs:
        print("  %-34s %7.1f ms   (window shown at %.1f ms) [%.1f]" %
              (name, statistics.median(p for p, _ in times), statistics.median(s for _, s in times),
               min(p for p, _ in times)))
    ours, peer, plain = programs[0][3], programs[1][3], programs[2][3]

    def median(times):
        return statistics.median(p for p, _ in times)

    def fastest(times):
        return min(p for p, _ in times)

    for yardstick, times, target in (("the NSIS peer", peer, TARGETS["peer"]),
                                     ("the plain window", plain, TARGETS["ratio"])):
        ratio = median(ours) / median(times)
        per_round = statistics.median(o[0] / t[0] for o, t in zip(ours, times))
        print("  ratio to %s %.2f (target <= %.2f) %s; of the fastest runs %.2f; per round (median) %.2f" %
              (yardstick, ratio, target, verdict(ratio <= target), fastest(ours) / fastest(times), per_round))
    for name, _, _, times in programs[3:]:
        diffs = [o[0] - t[0] for o, t in zip(ours, times)]
        print("  %s: ratio to the NSIS peer %.2f, to the plain window %.2f" %
              (name, median(times) / median(peer), median(times) / median(plain)))
        print("    this build minus the baseline, per round: median %+.1f ms, faster in %d of %d rounds" %
              (statistics.median(diffs), sum(1 for d in diffs if d < 0), len(diffs)))


def startup(wine, paths, work, runs, baselines=(), scales=(96,)):
    folder = os.path.join(paths.build, "tools", "installer_bench")
    timer = os.path.join(folder, "first_paint_timer.exe")
    plain = os.path.join(folder, "plain_window.exe")
    peer = os.path.join(folder, "nsis_peer.exe")
    work_folder = os.path.join(work, "startup")
    setup = Installer(wine, None, None, None, paths.setup_exe, work_folder,
                      {"DownloadUrl": "http://127.0.0.1:9/software/206", "IsCheckNet": "false"}).exe
    others = []
    for i, baseline in enumerate(baselines):
        copy = os.path.join(work_folder, "baseline%d" % (i + 1), os.path.basename(setup))
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy(baseline, copy)
        shutil.copy(os.path.join(work_folder, "ZeltoInstallerConfig.ini"), os.path.dirname(copy))
        others.append(("baseline " + baseline, copy))
    wine.reg_delete()  # no installed copy: no prompt before the window
    original = log_pixels(wine)
    try:
        for dpi in scales:
            if (log_pixels(wine) or 96) != dpi:
                set_log_pixels(wine, dpi)
            programs = [("LumavoxSetup.exe main window", "MainWnd", setup, []),
                        ("NSIS installer, modern UI", "#32770", peer, []),
                        ("plain Win32 window, same size", "PlainWindow", plain, [])]
            programs += [(name, "MainWnd", copy, []) for name, copy in others]
            startup_at(wine, timer, programs, runs, dpi)
    finally:
        if log_pixels(wine) != original:
            set_log_pixels(wine, original)


def link_map(build, exe, work):
    """Links the executable again with a map file beside it (same command)."""
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", os.path.relpath(exe, build)],
                              capture_output=True, text=True, check=True).stdout.splitlines()
    # Ninja wraps the link as ": && LINK && :" (with "cd DIR && " in front at times).
    link = [part for part in commands[-1].split(" && ") if " -o " in part][0]
    out_exe, out_map = os.path.join(work, "mapped.exe"), os.path.join(work, "LumavoxSetup.map")
    args = shlex.split(link)
    i = args.index("-o")
    args[i + 1] = out_exe
    args.append("-Wl,-Map=" + out_map)
    subprocess.run(args, cwd=build, check=True, capture_output=True)
    return out_map


def contributors(map_path):
    """Bytes of the image's sections by library and by object file."""
    by_lib, by_obj = {}, {}
    section = re.compile(r"^\s*\.(text|data|rdata|pdata|xdata|rsrc|tls|CRT|idata)\S*\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$")
    pending = None
    with open(map_path, errors="replace") as f:
        for line in f:
            if pending and re.match(r"^\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+\S", line):
                line = pending + line.strip()
            pending = None
            if re.match(r"^\s*\.(text|data|rdata|pdata|xdata|rsrc|tls|CRT|idata)\S*\s*$", line):
                pending = line.rstrip() + " "
                continue
            m = section.match(line)
            if not m:
                continue
            size, origin = int(m.group(2), 16), m.group(3).strip()
            if size == 0:
                continue
            lib_m = re.match(r"(.*?\.a)\((.*)\)$", origin)
            lib = os.path.basename(lib_m.group(1)) if lib_m else "(objects of the program)"
            obj = ("%s(%s)" % (lib, lib_m.group(2))) if lib_m else os.path.basename(origin)
            by_lib[lib] = by_lib.get(lib, 0) + size
            by_obj[obj] = by_obj.get(obj, 0) + size
    return by_lib, by_obj


def size(paths, work):
    stripped = os.path.join(work, "LumavoxSetup.stripped.exe")
    subprocess.run(["x86_64-w64-mingw32-strip", "-o", stripped, paths.setup_exe], check=True)
    n = os.path.getsize(stripped)
    print("LumavoxSetup.exe after stripping: %d bytes = %.2f MiB (target <= 1.5 MiB) %s (as built: %.2f MiB)" %
          (n, n / MIB, verdict(n <= TARGETS["size"]), os.path.getsize(paths.setup_exe) / MIB))
    try:
        by_lib, by_obj = contributors(link_map(paths.build, paths.setup_exe, work))
    except (OSError, subprocess.CalledProcessError, ValueError, IndexError) as e:
        print("  (no linker map: %s)" % e)
        return
    print("  biggest contributors by library (code and data in the image):")
    for lib, b in sorted(by_lib.items(), key=lambda kv: -kv[1])[:10]:
        print("    %8.1f KiB  %s" % (b / 1024.0, lib))
    print("  biggest object files:")
    for obj, b in sorted(by_obj.items(), key=lambda kv: -kv[1])[:12]:
        print("    %8.1f KiB  %s" % (b / 1024.0, obj))


def peak_rss(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def plain_window_peak(wine, paths, work):
    """The plain window's peak resident set once it has painted: what Wine
    itself costs for a window on this display."""
    exe = os.path.join(paths.build, "tools", "installer_bench", "plain_window.exe")
    process = wine.start([exe], os.path.join(work, "plain_window.log"))
    peak, deadline = 0, time.monotonic() + 4.0
    while time.monotonic() < deadline and process.poll() is None:
        peak = max(peak, peak_rss(process.pid))
        time.sleep(0.02)
    process.kill()
    process.wait()
    return peak


def install_peak(wine, paths, work, exe, server, collector):
    """VmHWM of one installer process over a whole install through its window."""
    probe, screen = Probe(wine, paths.probe), Screen(wine.display)
    skins = Skins(wine, paths.skin_viewer, os.path.join(paths.build, "tests", "gui", "skins"))
    wine.kill_processes("lumavoxapp.exe")
    wine.reg_delete()
    shutil.rmtree(wine.unix_path(r"C:\Program Files (x86)\lumavoxapp"), ignore_errors=True)
    collector.clear()
    run = Installer(wine, probe, screen, skins, exe, os.path.join(work, "install"),
                    {"DownloadUrl": server.url(), "IsCheckNet": "false",
                     **paths.test_publisher()}).start()
    try:
        pid = run.process.pid
        peak = 0
        main = run.main_window(60)
        run.wait_page(main, 0)
        run.click(main, "defaultInstallBtn", page=0)
        deadline = time.monotonic() + 300
        while True:
            peak = max(peak, peak_rss(pid))
            if run.page(main)[0] == 3:
                break
            if time.monotonic() > deadline or not run.running():
                raise RuntimeError("the install did not reach the finish page")
            time.sleep(0.05)
        run.click(main, "openProduceBtn", page=3)
        while run.running():
            peak = max(peak, peak_rss(pid))
            time.sleep(0.02)
        return peak, run.wait_exit(60), len(collector.records())
    finally:
        run.kill()
        wine.kill_processes("lumavoxapp.exe")


def peak_working_set(wine, paths, work, runs, baseline=None):
    collector = Collector()
    wine.env["LUMAVOX_ANALYTICS_URL"] = collector.url
    server = DownloadServer(paths.http_server, paths.package, work).start()
    before = None
    if baseline:
        before = os.path.join(work, "baseline", os.path.basename(paths.setup_exe))
        os.makedirs(os.path.dirname(before), exist_ok=True)
        shutil.copy(baseline, before)
    try:
        ours, earlier, floor = [], [], []
        for _ in range(runs):
            ours.append(install_peak(wine, paths, work, paths.setup_exe, server, collector))
            if before:
                earlier.append(install_peak(wine, paths, work, before, server, collector))
            floor.append(plain_window_peak(wine, paths, work))
        peak = max(p for p, _, _ in ours)
        print("peak working set over a whole install (download, package, records, analytics sent at the end), "
              "highest of %d: %.1f MiB (target <= 40 MiB) %s; runs %s MiB; exit codes %s, analytics records %s" %
              (runs, peak / MIB, verdict(0 < peak <= TARGETS["peak"]),
               " ".join("%.1f" % (p / MIB) for p, _, _ in ours), " ".join(str(c) for _, c, _ in ours),
               " ".join(str(n) for _, _, n in ours)))
        if earlier:
            print("  baseline %s: highest %.1f MiB; runs %s MiB" %
                  (baseline, max(p for p, _, _ in earlier) / MIB, " ".join("%.1f" % (p / MIB) for p, _, _ in earlier)))
        print("  plain Win32 window (the floor Wine costs for a window): %.1f MiB" % (max(floor) / MIB))
    finally:
        server.stop()
        collector.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--no-build", action="store_true", help="measure the programs as they are")
    parser.add_argument("--baseline", action="append", default=[],
                        help="another build of LumavoxSetup.exe, measured alternately with the others (repeatable "
                        "for the start-up figure; the peak takes the first)")
    parser.add_argument("--peak-runs", type=int, default=1, help="installs measured for the peak working set")
    parser.add_argument("--dpi", type=int, action="append",
                        help="display scale of the start-up figure (LogPixels, repeatable; default 96 and 192); the "
                        "prefix's own value is set back afterwards")
    parser.add_argument("--only", choices=["startup", "size", "peak"], help="measure one figure")
    args = parser.parse_args()
    args.dpi = args.dpi or [96, 192]
    paths = Paths(args.build)
    if not args.no_build:
        subprocess.run(["cmake", "--build", paths.build, "-j2", "--target", "LumavoxSetup", "first_paint_timer",
                        "plain_window", "nsis_peer", "window_probe", "skin_viewer", "demo_package"], check=True,
                       stdout=subprocess.DEVNULL)
    env_script = os.path.join(paths.build, "tests", "gui", "wine_env.sh")
    subprocess.run([env_script, "start"], check=True)
    work = tempfile.mkdtemp(prefix="installer_bench.")
    try:
        with open("/proc/loadavg") as f:
            print("load average: %s on %d cores" % (" ".join(f.read().split()[:3]), os.cpu_count()))
        wine = Wine(paths.wine_dir)
        if args.only in (None, "startup"):
            print_steadiness("before the start-up runs")
            startup(wine, paths, work, args.runs, args.baseline, args.dpi)
            print_steadiness("after them")
        if args.only in (None, "size"):
            size(paths, work)
        if args.only in (None, "peak"):
            peak_working_set(wine, paths, work, args.peak_runs, args.baseline[0] if args.baseline else None)
    finally:
        subprocess.run([env_script, "stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
