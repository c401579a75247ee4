#!/usr/bin/env python3
"""The installer end to end through its real window (run by tools/demo.sh).

Starts the local download server with the NSIS demo package behind the
product's redirect chain and the local analytics collector, writes
"ZeltoInstallerConfig.ini" beside a copy of LumavoxSetup.exe pointing at
them, and runs the installer under Wine in the demo's own prefix:

- on the user's display when $DISPLAY names one that answers: the user
  clicks; the demo watches and takes a screenshot of every page and prompt
  the window passes, until the installer ends;
- otherwise on the prefix's Xvfb display with an automatic click-through:
  a one-click install on a machine without the product ("立即安装", then
  "立即体验" on the finish page), then a second run that finds that install,
  answers "安装最新版本", removes the old version through its uninstaller
  and installs again.

Then it prints where the screenshots are, the install record, the installed
files and what the collector received.

  demo.py BUILD_DIR [--headless]
"""

import argparse
import ast
import glob
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "gui"))
from gui_driver import (REG_KEY, Collector, DownloadServer, Installer, Paths, Probe, Screen, Skins,  # noqa: E402
                        Timeout, Wine, funnel, wait_until)

DEFAULT_DIR = r"C:\Program Files (x86)\lumavoxapp"
# Where the elevated installer works: each run in a folder of its own there.
WORK_ROOT = r"C:\ProgramData\~ZeltoTemp.92482B06FB471E17"
PAGE_NAMES = {0: "first page", 1: "custom install", 2: "installing", 3: "finish"}
PROMPT_NAMES = {"exittipwnd": "exit confirmation", "networktipwnd": "network failure",
                "installedpathtipwnd": "existing installation", "messagebox1wnd": "message box",
                "messagebox2wnd": "message box"}


def reachable(display):
    if not display:
        return False
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(["xdotool", "getdisplaygeometry"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=10).returncode == 0


# Wine's channel that carries the installer's diagnostic log (its debug
# output), beside its error channel.
INSTALLER_WINEDEBUG = "-all,err+all,warn+seh"
LOG_RECORD = ":warn:seh:OutputDebugStringA "


class UnexpectedPrompt(Exception):
    def __init__(self, name, title):
        super().__init__("the %s prompt appeared%s" % (name, " (%s)" % title if title else ""))


class Watcher:
    """Takes one screenshot of every page and prompt as it first appears;
    a prompt the click-through does not expect stops it at once."""

    def __init__(self, run, folder, label):
        self.run, self.folder, self.label = run, folder, label
        self.seen = set()
        self.shots = []
        self.expected = None  # prompt classes allowed; None: any (a person answers them)

    def look(self):
        for window in self.run.windows():
            cls = window.cls.lower()
            if cls in PROMPT_NAMES:
                self.shoot(("prompt", window.hwnd), window, PROMPT_NAMES[cls])
                if self.expected is not None and cls not in self.expected:
                    raise UnexpectedPrompt(PROMPT_NAMES[cls], window.title)
            elif cls == Installer.MAIN.lower():
                page, score = self.run.page(window)
                if score < 12.0:
                    self.shoot(("page", page), window, "page %d, %s" % (page, PAGE_NAMES[page]))
        return self.seen

    def shoot(self, key, window, what):
        if key in self.seen:
            return
        self.seen.add(key)
        name = "%s-%02d-%s.png" % (self.label, len(self.shots) + 1, what.replace(",", "").replace(" ", "-"))
        path = self.run.screenshot(os.path.join(self.folder, name), window)
        self.shots.append((what, path))
        print("   screenshot: %-32s %s" % (what, path), flush=True)

    def until(self, condition, what, timeout):
        def check():
            self.look()
            return condition()
        return wait_until(what, check, timeout, 0.1)


def click_through_install(run, watcher, update):
    if update:
        watcher.expected = {"installedpathtipwnd"}
        prompt = run.prompt("InstalledPathTipWnd", 60)
        watcher.look()
        print("   clicking 安装最新版本", flush=True)
        run.click(prompt, "okBtn")
        watcher.expected = set()
        main = run.main_window(60)
    else:
        watcher.expected = set()
        main = run.main_window(60)
        watcher.until(lambda: ("page", 0) in watcher.seen, "the first page", 60)
        print("   clicking 立即安装", flush=True)
        run.click(main, "defaultInstallBtn", page=0)
    watcher.until(lambda: ("page", 3) in watcher.seen, "the finish page", 300)
    time.sleep(0.5)
    print("   clicking 立即体验", flush=True)
    run.click(main, "openProduceBtn", page=3)
    return run.wait_exit(60)


def watch_user(run, watcher):
    print("   the installer is on your display; the demo watches until it ends", flush=True)
    while run.running():
        watcher.look()
        time.sleep(0.3)
    return run.wait_exit(5)


def diagnostic_records(log_path):
    """The installer's diagnostic log records, from Wine's channel in its log."""
    records = []
    try:
        with open(log_path, encoding="utf-8", errors="replace") as f:
            for line in f:
                at = line.find(LOG_RECORD)
                if at < 0:
                    continue
                text = line[at + len(LOG_RECORD):].strip()
                cut = text.endswith('"...')  # the channel cuts long records
                try:
                    text = ast.literal_eval(text[:-3] if cut else text) + (" ..." if cut else "")
                except (ValueError, SyntaxError):
                    pass
                records.append(text.strip())
    except OSError:
        pass
    return records


def print_logged_reason(run, last=15):
    """What the installer logged about the failure: every refusal and
    failure record, then the last records before the prompt."""
    records = diagnostic_records(run.log_path())
    reasons = [r for r in records if any(w in r.lower() for w in ("refused", "publisher check", "fail"))]
    print("   the installer's log: %s" % run.log_path(), file=sys.stderr)
    if reasons:
        print("   what it logged about the failure:", file=sys.stderr)
        for record in reasons[-10:]:
            print("     " + record, file=sys.stderr)
    print("   its last records:", file=sys.stderr)
    for record in records[-last:] or ["(none)"]:
        print("     " + record, file=sys.stderr)


def report(wine, collector):
    print("\n== the install record (%s)" % REG_KEY)
    values = wine.reg_values()
    for name, value in sorted(values.items()) or [("(none)", "")]:
        print("   %-12s %s" % (name, value))
    folder = values.get("InstallPath")
    if folder:
        unix = wine.unix_path(folder)
        print("\n== files in %s" % folder)
        for name in sorted(os.listdir(unix)) if os.path.isdir(unix) else []:
            path = os.path.join(unix, name)
            print("   %10d  %s" % (os.path.getsize(path) if os.path.isfile(path) else 0, name))
        launched = os.path.join(unix, "launched.log")
        if os.path.exists(launched):
            print("\n== the product was started (launched.log):")
            with open(launched, encoding="utf-8", errors="replace") as f:
                for line in f.read().splitlines():
                    print("   " + line)
    if folder:
        for name, what in (("lumavoxapp_un_asa.exe.cmdline", "the old version's uninstaller ran first, from its copy"),
                           ("__Package_lumavoxapp.exe.cmdline", "the package ran")):
            record = os.path.join(wine.unix_path(folder), name)
            if os.path.exists(record):
                with open(record, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines()
                cwd = next((line[4:] for line in lines if line.startswith("cwd=")), "?")
                print("\n== %s in the run's protected folder %s:\n   %s" % (what, cwd, lines[0] if lines else ""))
    left = glob.glob(os.path.join(wine.unix_path(WORK_ROOT), "run-*"))
    print("\n== run folders left in %s: %s" % (WORK_ROOT, ", ".join(os.path.basename(f) for f in left) or "none"))
    print("\n== what the analytics collector received (%d records)" % len(collector.records()))
    for event, name in funnel(collector.records()):
        print("   %-10s %s" % (event, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--headless", action="store_true", help="use Xvfb and click through even with a display")
    args = parser.parse_args()

    paths = Paths(args.build)
    wine_dir = os.path.join(paths.build, "wine-demo")
    env_script = os.path.join(paths.build, "tools", "demo", "wine_env.sh")
    subprocess.run([env_script, "start"], check=True)
    interactive = not args.headless and reachable(os.environ.get("DISPLAY"))
    display = os.environ["DISPLAY"] if interactive else None

    work = os.path.join(paths.build, "demo")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shots = os.path.join(paths.artefacts, "demo")
    shutil.rmtree(shots, ignore_errors=True)

    collector = Collector()
    wine = Wine(wine_dir, display=display, extra_env={"LUMAVOX_ANALYTICS_URL": collector.url})
    probe = Probe(wine, paths.probe)
    screen = Screen(wine.display)
    skins = Skins(wine, paths.skin_viewer, os.path.join(work, "skins"))
    server = DownloadServer(paths.http_server, paths.package, work).start()
    # A realistic pace: the download takes a few seconds, the install steps too.
    config = {"DownloadUrl": server.url("rate=400000"), "IsCheckNet": "false",
              "InstCmd": "-steps=10 -stepms=200",
              # The build signs the demo package, its product and its uninstaller with a test key the
              # prefix trusts; the file pins it.
              **paths.test_publisher()}
    try:
        # A machine without the product.
        wine.kill_processes("LumavoxSetup.exe", "lumavoxapp.exe")
        wine.reg_delete()
        shutil.rmtree(wine.unix_path(DEFAULT_DIR), ignore_errors=True)
        for temp in glob.glob(os.path.join(wine.prefix, "drive_c", "users", "*", "Temp", "~ZeltoTemp.*")):
            shutil.rmtree(temp, ignore_errors=True)
        shutil.rmtree(wine.unix_path(WORK_ROOT), ignore_errors=True)
        print("== download server %s (the demo package, MD5 in the final URL)" % server.url())
        print("== analytics collector %s" % collector.url)
        runs = [("first", False)] if interactive else [("first", False), ("update", True)]
        for label, update in runs:
            run = Installer(wine, probe, screen, skins, paths.setup_exe, os.path.join(work, label), config)
            where = "your display " + display if interactive else "Xvfb display " + wine.display
            print("\n== %s run: %s on %s" % (label, run.exe, where), flush=True)
            watcher = Watcher(run, shots, label)
            run.start(env=dict(wine.env, WINEDEBUG=INSTALLER_WINEDEBUG))
            try:
                code = watch_user(run, watcher) if interactive else click_through_install(run, watcher, update)
            except UnexpectedPrompt as e:
                print("   stopped: %s; its screenshot is in %s" % (e, shots), file=sys.stderr)
                print_logged_reason(run)
                run.kill()
                return 1
            except AssertionError as e:  # a Timeout, or the installer ended while a window was awaited
                screen.screenshot(os.path.join(shots, label + "-timeout.png"))
                print("   %s; screenshot of the display in %s" % (e, shots), file=sys.stderr)
                print_logged_reason(run)
                run.kill()
                return 1
            print("   the installer ended with exit code %d" % code, flush=True)
            if code != 0:
                print_logged_reason(run)
                return 1
        report(wine, collector)
        print("\n== screenshots in %s" % shots)
        return 0
    finally:
        server.stop()
        collector.stop()
        subprocess.run([env_script, "stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
