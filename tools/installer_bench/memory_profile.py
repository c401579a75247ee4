#!/usr/bin/env python3
"""Where the installer's working set goes over one install of the demo
package through its window: the resident set of the Wine process sampled
every few milliseconds, split into the moments of an install (start to page
0, download, package run, finish page, shutdown with the analytics send),
and at each moment's highest sample the resident bytes per mapping (every
.dll/.so/font file, the heap and anonymous regions by size), from
/proc/PID/smaps.

  memory_profile.py [BUILD_DIR] [--exe LumavoxSetup.exe] [--top N] [--no-build]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "gui"))
from gui_driver import Collector, DownloadServer, Installer, Paths, Probe, Screen, Skins, Wine  # noqa: E402

KIB = 1024.0
MIB = 1048576.0
PHASES = ("start to page 0", "download", "package run", "package ended to finish page", "finish page",
          "shutdown (analytics sent)")


def status(pid):
    values = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(("VmRSS:", "VmHWM:", "Threads:")):
                    key, kib = line.split()[:2]
                    values[key[:-1]] = int(kib) * (1 if key == "Threads:" else 1024)
    except OSError:
        pass
    return values


def smaps(pid):
    """(name, size, rss, anonymous rss, address range and rights) per mapping."""
    out, current = [], None
    header = re.compile(r"^([0-9a-f]+-[0-9a-f]+ \S+) \S+ \S+ \S+\s*(.*)$")
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                m = header.match(line)
                if m:
                    current = [m.group(2).strip() or "[anon]", 0, 0, 0, m.group(1)]
                    out.append(current)
                elif current is not None:
                    if line.startswith("Size:"):
                        current[1] = int(line.split()[1]) * 1024
                    elif line.startswith("Rss:"):
                        current[2] = int(line.split()[1]) * 1024
                    elif line.startswith("Anonymous:"):
                        current[3] = int(line.split()[1]) * 1024
    except OSError:
        pass
    return out


def group(mappings):
    """Resident bytes by file (basename; copy-on-write pages of a file count
    with it) and anonymous regions by their size."""
    by = {}
    for name, size, rss, _anon, _where in mappings:
        if rss == 0:
            continue
        if name == "[anon]":
            key = "anonymous, regions of %s" % ("< 1 MiB" if size < MIB else
                                              "%d MiB" % round(size / MIB) if size < 64 * MIB else ">= 64 MiB")
        elif name.startswith("["):
            key = name
        else:
            key = os.path.basename(name)
        by[key] = by.get(key, 0) + rss
    return by


def package_running():
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if b"__Package_" in f.read():
                    return True
        except OSError:
            continue
    return False


class Sampler(threading.Thread):
    def __init__(self, pid, with_maps=True):
        super().__init__(daemon=True)
        self.pid = pid
        self.with_maps = with_maps
        self.phase = PHASES[0]
        self.peaks = {}  # phase -> (rss, smaps at that moment, VmHWM, threads then)
        self.threads = {}  # phase -> most threads seen
        self.steps = []  # (seconds, phase, VmHWM, VmRSS, threads) whenever VmHWM rose
        self.started = time.monotonic()
        self.package_seen = self.package_gone = False
        self.stop = False

    def run(self):
        last_scan = 0.0
        while not self.stop:
            s = status(self.pid)
            if not s:
                break
            rss = s.get("VmRSS", 0)
            if not self.steps or s.get("VmHWM", 0) > self.steps[-1][2]:
                self.steps.append((time.monotonic() - self.started, self.phase, s.get("VmHWM", 0), rss,
                                   s.get("Threads", 0)))
            if rss > self.peaks.get(self.phase, (0, None))[0]:
                self.peaks[self.phase] = (rss, smaps(self.pid) if self.with_maps else [], s.get("VmHWM", 0),
                                          s.get("Threads", 0))
            self.threads[self.phase] = max(self.threads.get(self.phase, 0), s.get("Threads", 0))
            now = time.monotonic()
            if self.phase in ("download", "package run") and now - last_scan > 0.1:
                last_scan = now
                running = package_running()
                if running and self.phase == "download":
                    self.package_seen, self.phase = True, "package run"
                elif not running and self.phase == "package run":
                    self.package_gone, self.phase = True, PHASES[3]
            time.sleep(0.0005)


def plain_window(wine, paths, work):
    """The plain window's highest resident set and its mappings then: the
    floor Wine itself costs for a window on this display."""
    exe = os.path.join(paths.build, "tools", "installer_bench", "plain_window.exe")
    process = wine.start([exe], os.path.join(work, "plain.log"))
    best = (0, [], 0)
    deadline = time.monotonic() + 4.0
    while time.monotonic() < deadline and process.poll() is None:
        s = status(process.pid)
        if s.get("VmRSS", 0) > best[0]:
            best = (s["VmRSS"], smaps(process.pid), s.get("VmHWM", 0))
        time.sleep(0.01)
    process.kill()
    process.wait()
    return best


def profile(wine, paths, work, exe, top, regions, trace):
    plain = plain_window(wine, paths, work)
    collector = Collector()
    wine.env["LUMAVOX_ANALYTICS_URL"] = collector.url
    server = DownloadServer(paths.http_server, paths.package, work).start()
    probe, screen = Probe(wine, paths.probe), Screen(wine.display)
    skins = Skins(wine, paths.skin_viewer, os.path.join(paths.build, "tests", "gui", "skins"))
    sampler = None
    try:
        wine.kill_processes("lumavoxapp.exe")
        wine.reg_delete()
        shutil.rmtree(wine.unix_path(r"C:\Program Files (x86)\lumavoxapp"), ignore_errors=True)
        run = Installer(wine, probe, screen, skins, exe, os.path.join(work, "install"),
                        {"DownloadUrl": server.url(), "IsCheckNet": "false",
                         **paths.test_publisher()}).start()
        # Reading smaps takes milliseconds: a trace of short rises goes without.
        sampler = Sampler(run.process.pid, with_maps=not trace)
        sampler.start()
        main = run.main_window(60)
        run.wait_page(main, 0)
        sampler.phase = "download"
        run.click(main, "defaultInstallBtn", page=0)
        run.wait_page(main, 3, 300)
        sampler.phase = "finish page"
        time.sleep(1.0)
        sampler.phase = PHASES[-1]
        run.click(main, "openProduceBtn", page=3)
        code = run.wait_exit(60)
        sampler.stop = True
        sampler.join()
    finally:
        if sampler:
            sampler.stop = True
        server.stop()
        collector.stop()
        wine.kill_processes("lumavoxapp.exe")

    hwm = max((p[2] for p in sampler.peaks.values()), default=0)
    print("%s: exit code %d, %d analytics records received, VmHWM %.1f MiB%s" %
          (os.path.basename(exe), code, len(collector.records()), hwm / MIB,
           "" if sampler.package_seen else " (the package process was not seen: its phase is in the download's)"))
    if trace:
        print("every rise of VmHWM (seconds since start, moment, VmHWM, VmRSS, threads):")
        for t, phase, hwm_then, rss, threads in sampler.steps:
            print("  %7.3f  %-30s %6.1f %6.1f MiB %3d" % (t, phase, hwm_then / MIB, rss / MIB, threads))
    print("highest resident set sampled in each moment of the install (Wine holds ~1 MiB per live thread):")
    for phase in PHASES:
        if phase in sampler.peaks:
            print("  %-30s %6.1f MiB   %2d threads then, at most %2d" %
                  (phase, sampler.peaks[phase][0] / MIB, sampler.peaks[phase][3], sampler.threads[phase]))
    if trace:
        return
    worst = max(sampler.peaks, key=lambda p: sampler.peaks[p][0])
    base = group(sampler.peaks[PHASES[0]][1]) if PHASES[0] in sampler.peaks else {}
    peak = group(sampler.peaks[worst][1])
    print("resident KiB per mapping at the highest sample (%s), beside page 0's highest:" % worst)
    print("  %9s %9s %9s  %s" % ("peak", "page 0", "growth", "mapping"))
    for key, rss in sorted(peak.items(), key=lambda kv: -kv[1])[:top]:
        print("  %9.0f %9.0f %+9.0f  %s" % (rss / KIB, base.get(key, 0) / KIB, (rss - base.get(key, 0)) / KIB, key))
    grown = sorted(((rss - base.get(k, 0), k) for k, rss in peak.items()), reverse=True)
    floor = group(plain[1])
    print("plain Win32 window: VmHWM %.1f MiB; what page 0 holds beyond it (KiB):" % (plain[2] / MIB))
    more = sorted(((rss - floor.get(k, 0), k) for k, rss in base.items()), reverse=True)
    for delta, key in more[:top]:
        if delta > 0:
            print("  %+9.0f  %s" % (delta / KIB, key))
    print("largest growth from page 0 to the peak:")
    for delta, key in grown[:top // 2]:
        if delta > 0:
            print("  %+9.0f KiB  %s" % (delta / KIB, key))
    totals = lambda g, anon: sum(v for k, v in g.items() if k.startswith(("anonymous", "[heap]")) == anon)  # noqa: E731
    if regions:
        for label, maps in (("page 0", sampler.peaks[PHASES[0]][1]), ("the peak", sampler.peaks[worst][1])):
            print("anonymous regions resident >= 64 KiB at %s (KiB resident / size):" % label)
            for name, size, rss, _anon, where in maps:
                if name in ("[anon]", "[heap]") and rss >= 65536:
                    print("  %7.0f / %7.0f  %s %s" % (rss / KIB, size / KIB, where, name))
    print("totals at the peak: files %.1f MiB, anonymous %.1f MiB (page 0: files %.1f, anonymous %.1f)" %
          (totals(peak, False) / MIB, totals(peak, True) / MIB, totals(base, False) / MIB, totals(base, True) / MIB))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--exe", help="the installer to profile (default: the build's LumavoxSetup.exe)")
    parser.add_argument("--top", type=int, default=40)
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--trace", action="store_true",
                        help="print every rise of VmHWM, sampled finely (no breakdown by mapping then)")
    parser.add_argument("--regions", action="store_true", help="list the anonymous regions one by one")
    args = parser.parse_args()
    paths = Paths(args.build)
    if not args.no_build:
        subprocess.run(["cmake", "--build", paths.build, "-j2", "--target", "LumavoxSetup", "window_probe",
                        "skin_viewer", "demo_package", "trust_test_root"], check=True, stdout=subprocess.DEVNULL)
    env_script = os.path.join(paths.build, "tests", "gui", "wine_env.sh")
    subprocess.run([env_script, "start"], check=True)
    work = tempfile.mkdtemp(prefix="memory_profile.")
    try:
        profile(Wine(paths.wine_dir), paths, work, os.path.abspath(args.exe or paths.setup_exe), args.top, args.regions, args.trace)
    finally:
        subprocess.run([env_script, "stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
