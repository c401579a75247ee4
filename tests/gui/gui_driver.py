"""Drives the real LumavoxSetup.exe under Wine on an X display, as a user would.

Used by the GUI tests (gui_test.py), the demo (tools/demo.py) and the
installer benchmark. Python standard library only, plus the command-line
tools xdotool (real pointer and key input) and ImageMagick (screenshots).

What it offers:
  Wine          runs Windows programs in one prefix on one display; registry
                values through Wine's reg; Windows paths to Unix paths
  Probe         the top-level windows (class, title, rectangle, owner) and the
                processes, from window_probe.exe
  Screen        clicks, keys, text input and screenshots on the display
  Skins         control rectangles and reference pictures of every skin page,
                from the skin viewer (cached per build)
  DownloadServer, Collector   the local test servers
  Installer     one run of a copy of LumavoxSetup.exe with its configuration
                file beside it: its windows, pages, prompts, exit code
"""

import contextlib
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("LUMAVOX_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures", "collector"))
from collector import Collector as _Collector  # noqa: E402

WINE64 = "/usr/lib/wine/wine64"
REG_KEY = r"HKCU\Software\ZeltoSoft\lumavoxapp"
MAIN_PAGES = 4


class Timeout(AssertionError):
    pass


def wait_until(what, condition, timeout=30.0, interval=0.2):
    """Polls condition() until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Timeout("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Paths:
    """Where the build put the programs (CTest passes them in the environment)."""

    def __init__(self, build_dir=None):
        env = os.environ
        self.build = os.path.abspath(build_dir or env.get("LUMAVOX_BUILD_DIR") or os.path.join(SOURCE_DIR, "build"))
        b = self.build
        self.setup_exe = env.get("LUMAVOX_SETUP_EXE") or os.path.join(b, "src", "app", "LumavoxSetup.exe")
        self.curl_failure_probe = env.get("LUMAVOX_CURL_FAILURE_PROBE") or os.path.join(
            b, "tests", "app", "LumavoxSetup_curlfailure.exe")
        self.probe = env.get("LUMAVOX_WINDOW_PROBE") or os.path.join(b, "tests", "gui", "window_probe.exe")
        self.access_probe = env.get("LUMAVOX_ACCESS_PROBE") or os.path.join(b, "tests", "gui", "access_probe.exe")
        self.skin_viewer = env.get("LUMAVOX_SKIN_VIEWER") or os.path.join(b, "tools", "skin_viewer", "skin_viewer.exe")
        self.install_driver = env.get("LUMAVOX_INSTALL_DRIVER") or os.path.join(
            b, "tools", "install_driver", "install_driver.exe")
        self.package = env.get("LUMAVOX_DEMO_PACKAGE") or os.path.join(
            b, "tests", "fixtures", "package", "lumavox_demo_package.exe")
        self.wine_dir = env.get("LUMAVOX_GUI_WINE_DIR") or os.path.join(b, "wine-gui")
        self.artefacts = os.path.join(b, "artefacts")
        self.http_server = os.path.join(SOURCE_DIR, "tests", "fixtures", "http_server", "test_http_server.py")

    def test_publisher(self):
        """The "ZeltoInstallerConfig.ini" keys that pin the build's throw-away test publisher, which signs
        the demo package, its product and its uninstaller: its name, and its certificate's and the
        renewal's thumbprints, as a release build pins its own."""
        prints = []
        for signer in ("publisher", "renewed"):
            with open(os.path.join(self.build, "tests", "fixtures", "signing", "pki", signer + ".sha256")) as f:
                prints.append(f.read().strip()[:64])
        return {"PublisherName": "Lumavox Test Publisher", "PublisherThumbprints": ",".join(prints)}


class Wine:
    """One Wine prefix, its display and the Windows programs run in it."""

    def __init__(self, wine_dir, display=None, extra_env=None):
        self.dir = wine_dir
        self.prefix = os.path.join(wine_dir, "prefix")
        if display is None:
            with open(os.path.join(wine_dir, "display")) as f:
                display = ":" + f.read().strip()
        self.display = display
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d",
            "HOME": os.path.join(wine_dir, "home"),
            "LC_ALL": "C.UTF-8",
            "DISPLAY": display,
        })
        self.env.update(extra_env or {})

    def run(self, args, timeout=120, env=None):
        """Runs a Windows program to its end; returns (exit code, output).

        The output goes through a file: Wine's background processes inherit
        the standard handles and would keep a pipe open long after the end."""
        with tempfile.TemporaryFile() as out:
            p = subprocess.Popen([WINE64] + list(args), stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, env=env or self.env)
            try:
                rc = p.wait(timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                raise Timeout("%s did not end within %d s" % (args[0], timeout))
            out.seek(0)
            return signed(rc), out.read().decode("utf-8", "replace")

    def start(self, args, log_path, env=None, cwd=None):
        log = open(log_path, "ab")
        try:
            return subprocess.Popen([WINE64] + list(args), stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, env=env or self.env, cwd=cwd)
        finally:
            log.close()

    def reg_values(self, key=REG_KEY):
        """The string values of a registry key ({} when the key is missing)."""
        rc, out = self.run(["reg", "query", key])
        values = {}
        if rc != 0:
            return values
        for line in out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values

    def reg_set(self, name, data, key=REG_KEY):
        rc, out = self.run(["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f"])
        if rc != 0:
            raise RuntimeError("reg add %s %s failed: %s" % (key, name, out))

    DESKTOP_KEY = r"HKCU\Control Panel\Desktop"

    @contextlib.contextmanager
    def log_pixels(self, dpi):
        """The prefix's display scale set to dpi for the block (programs
        started in it read it), then put back as it was."""
        rc, out = self.run(["reg", "query", self.DESKTOP_KEY, "/v", "LogPixels"])
        old = None
        if rc == 0:
            for line in out.splitlines():
                parts = line.split()
                if len(parts) == 3 and parts[0] == "LogPixels":
                    old = int(parts[2], 0)
        rc, out = self.run(["reg", "add", self.DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"])
        if rc != 0:
            raise RuntimeError("LogPixels not set: " + out)
        try:
            yield
        finally:
            if old is None:
                self.run(["reg", "delete", self.DESKTOP_KEY, "/v", "LogPixels", "/f"])
            else:
                self.run(["reg", "add", self.DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(old), "/f"])

    def reg_delete(self, key=REG_KEY):
        self.run(["reg", "delete", key, "/f"])

    def unix_path(self, win_path):
        drive, rest = win_path[:2].lower(), win_path[2:].replace("\\", "/").lstrip("/")
        root = os.path.realpath(os.path.join(self.prefix, "dosdevices", drive))
        return os.path.join(root, rest) if rest else root

    @staticmethod
    def win_path(unix_path):
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    def map_drive(self, letter, unix_folder):
        link = os.path.join(self.prefix, "dosdevices", letter.lower() + ":")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(unix_folder, link)

    def unmap_drive(self, letter):
        link = os.path.join(self.prefix, "dosdevices", letter.lower() + ":")
        if os.path.islink(link):
            os.remove(link)

    def kill_processes(self, *exe_names):
        for name in exe_names:
            self.run(["taskkill", "/f", "/im", name], timeout=30)

    def end(self, process, exe_name, timeout=15):
        """Ends a program started with start(): through Windows first, so
        that the server ends it as it ends any process, and only then, if
        its Unix side is still there, with a signal."""
        if process.poll() is None:
            self.kill_processes(exe_name)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def signed(rc):
    """Wine gives the low 8 bits of a Windows exit code: 255 is -1."""
    return rc - 256 if rc is not None and rc > 127 else rc


class Window:
    def __init__(self, line):
        f = line.split("\t")
        self.hwnd, self.pid, self.cls, self.title = f[0], int(f[1]), f[2], f[3]
        self.rect = tuple(int(v) for v in f[4].split(","))
        self.owner = f[5]
        self.enabled = "e" in f[6]
        self.foreground = "f" in f[6]

    @property
    def left(self):
        return self.rect[0]

    @property
    def top(self):
        return self.rect[1]

    @property
    def size(self):
        return self.rect[2] - self.rect[0], self.rect[3] - self.rect[1]

    def __repr__(self):
        return "<%s %r %s at %s>" % (self.cls, self.title, self.hwnd, self.rect)


def centred(window, owner):
    wl, wt, wr, wb = window.rect
    ol, ot, orr, ob = owner.rect
    return abs((wl + wr) - (ol + orr)) <= 3 and abs((wt + wb) - (ot + ob)) <= 3


class Probe:
    def __init__(self, wine, exe):
        self.wine, self.exe = wine, exe

    def _run(self, *args):
        """The probe's output. Now and then, on a loaded machine while an
        installer starts, the probe's Wine process ends with 1 and without
        any output, not even Wine's. A failure of the probe itself tells
        nothing about the installer: it is run again, twice at most, and
        every failure is told on standard error, with Wine's error channel
        on so that it can carry Wine's reason."""
        env = dict(self.wine.env, WINEDEBUG="-all,err+all")
        failures = []
        for _ in range(3):
            rc, out = self.wine.run([self.exe] + list(args), timeout=60, env=env)
            if rc == 0:
                return out
            failures.append("exit %s: %r" % (rc, out[-2000:]))
            print("window_probe %s failed (%s)" % (" ".join(args), failures[-1]), file=sys.stderr)
        raise RuntimeError("window_probe %s failed three times: %s" % (" ".join(args), "; ".join(failures)))

    def windows(self, cls=None):
        found = [Window(line) for line in self._run("windows").splitlines() if line.count("\t") == 6]
        # Class names follow the skin file names, whose letter case the
        # archive ignores ("ExitTipWnd.xml" finds "exitTipWnd.xml").
        return [w for w in found if cls is None or w.cls.lower() == cls.lower()]

    def processes(self):
        return [line.split("\t", 1)[1].strip() for line in self._run("processes").splitlines() if "\t" in line]

    def post(self, window, message):
        rc, out = self.wine.run([self.exe, "post", window.hwnd, str(message)], timeout=60)
        if rc != 0:
            raise RuntimeError("posting %d to %r failed" % (message, window))


# Roles and states of Microsoft Active Accessibility, by the names the
# scenarios' tables use.
ROLES = {10: "client", 18: "dialog", 30: "link", 40: "graphic", 41: "static", 42: "text", 43: "button",
         44: "checkbox", 48: "progress"}
STATES = {0x1: "unavailable", 0x4: "focused", 0x10: "checked", 0x8000: "invisible", 0x100000: "focusable"}


def unescape(text):
    return text.replace("\\t", "\t").replace("\\r", "\r").replace("\\n", "\n")


def state_names(bits):
    return " ".join(name for bit, name in sorted(STATES.items()) if bits & bit)


class Accessible:
    """A child of a window's client object as access_probe reads it."""

    def __init__(self, fields):
        self.id, role, self.name, self.value, state, where, self.action = fields
        self.role = ROLES.get(int(role), role)
        self.name, self.value = unescape(self.name), unescape(self.value)
        self.state_bits = int(state, 16)
        self.state = state_names(self.state_bits)
        self.location = tuple(int(v) for v in where.split(","))

    @property
    def shown(self):
        return not self.state_bits & 0x8000

    def row(self):
        return (self.role, self.name, self.state)

    def __repr__(self):
        return "<%s %r %s>" % (self.role, self.name, self.state)


class AccessProbe:
    """What a screen reader reads of the installer's windows, from another
    process (access_probe.exe)."""

    def __init__(self, wine, exe):
        self.wine, self.exe = wine, exe

    def tree(self, window):
        """(role, name, description) of the window's client object and its
        children."""
        rc, out = self.wine.run([self.exe, "tree", window.hwnd], timeout=60)
        if rc != 0:
            raise AssertionError("no accessible object for %r: %s" % (window, out[-500:]))
        lines = [line.split("\t") for line in out.splitlines()]
        head = next(f for f in lines if f[0] == "window")
        children = [Accessible(f[1:]) for f in lines if f[0] == "child" and len(f) == 8]
        return (ROLES.get(int(head[1]), head[1]), unescape(head[2]), unescape(head[3])), children

    def shown(self, window):
        return [c for c in self.tree(window)[1] if c.shown]

    def do(self, window, name):
        """The default action of the shown child of that name, as a screen
        reader's user would run it."""
        rc, out = self.wine.run([self.exe, "do", window.hwnd, name], timeout=60)
        if rc != 0:
            raise AssertionError("the default action of %r in %r failed: %s" % (name, window, out[-500:]))

    def events(self, pid, seconds, log_path):
        """Starts recording the win events of a process (until it ends or
        the time is up); read them with read_events once the probe ended."""
        return self.wine.start([self.exe, "events", str(pid), str(seconds)], log_path)

    @staticmethod
    def read_events(log_path):
        """(ms, event, class, child id, role, name, value, description) per event."""
        events = []
        with open(log_path, encoding="utf-8", errors="replace") as f:
            for line in f.read().splitlines():
                f_ = line.split("\t")
                if f_[0] != "event":
                    continue
                f_ += [""] * (10 - len(f_))
                role = ROLES.get(int(f_[6]), f_[6]) if f_[6].lstrip("-").isdigit() else ""
                events.append((int(f_[1]), f_[2], f_[4], int(f_[5]), role, unescape(f_[7]), unescape(f_[8]),
                               unescape(f_[9])))
        return events


class Screen:
    """Real input and pictures on the X display the programs run on."""

    def __init__(self, display):
        self.env = dict(os.environ, DISPLAY=display)

    def _tool(self, args, timeout=30, **kw):
        return subprocess.run(args, env=self.env, timeout=timeout, check=True, **kw)

    def click(self, x, y):
        # A move of its own first: the toolkit's buttons want to see the
        # pointer arrive (hot state) before the press, as with a real mouse.
        self._tool(["xdotool", "mousemove", "--sync", str(x), str(y)])
        time.sleep(0.15)
        self._tool(["xdotool", "click", "1"])

    def park_pointer(self):
        # "--sync" waits for the pointer to move: where it is already there,
        # it would wait for its own timeout (15 s).
        where = self._tool(["xdotool", "getmouselocation"], capture_output=True, text=True).stdout
        if not where.startswith("x:0 y:0 "):
            self._tool(["xdotool", "mousemove", "--sync", "0", "0"])

    def key(self, keys, x_window=None):
        args = ["xdotool", "key"]
        if x_window:
            args += ["--window", x_window]
        try:
            # Not checked: xdotool fails when the key's press closed the window
            # its release was meant for; callers check what the key did.
            subprocess.run(args + [keys], env=self.env, timeout=30, stderr=subprocess.DEVNULL)
        finally:
            # A key that closes its window (Alt+F4) loses its release with the
            # window; left pressed in the server, it would reach every window
            # created afterwards, and Wine would close each at once.
            self.release_keys()

    def release_keys(self):
        self._tool(["xdotool", "keyup", "Alt_L", "Alt_R", "Control_L", "Control_R", "Shift_L", "Shift_R", "F4"])

    def type(self, text):
        self._tool(["xdotool", "type", "--delay", "30", text])

    def x_window_at(self, x, y):
        """The X window under a point (moves the pointer there)."""
        self._tool(["xdotool", "mousemove", "--sync", str(x), str(y)])
        out = self._tool(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
        return dict(l.split("=", 1) for l in out.split())["WINDOW"]

    def screenshot(self, path, rect=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        args = ["import", "-window", "root"]
        if rect:
            l, t, r, b = rect
            args += ["-crop", "%dx%d+%d+%d" % (r - l, b - t, l, t), "+repage"]
        self._tool(args + [path], timeout=60)
        return path

    def pixels(self, rect):
        """The RGB bytes the display shows in a screen rectangle."""
        l, t, r, b = rect
        return self._tool(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (r - l, b - t, l, t), "+repage",
                           "-depth", "8", "rgb:-"], capture_output=True, timeout=60).stdout


_png_cache = {}


def png_pixels(path):
    """The RGB bytes of a PNG file, transparent parts on white."""
    key = (path, os.path.getmtime(path))
    if key not in _png_cache:
        _png_cache[key] = subprocess.run(["convert", path, "-background", "white", "-flatten", "-depth", "8", "rgb:-"],
                                         capture_output=True, check=True, timeout=60).stdout
    return _png_cache[key]


def difference(a, b):
    """Mean absolute difference of two RGB pictures of one size, 0 to 255."""
    if len(a) != len(b) or not a:
        return 255.0
    step = 7  # every 7th byte is plenty to tell pages apart, and quick
    total = sum(abs(a[i] - b[i]) for i in range(0, len(a), step))
    return total / len(range(0, len(a), step))


class Skins:
    """Control rectangles and reference pictures of the skins, from the skin
    viewer with the installer's own texts, kept per build in a cache file."""

    def __init__(self, wine, viewer, cache_dir, dpi=None):
        """dpi: draw at that display scale (the viewer's --dpi), in a cache
        of its own."""
        self.wine, self.viewer, self.dpi = wine, viewer, dpi
        self.dir = cache_dir if dpi is None else os.path.join(cache_dir, "dpi%d" % dpi)
        cache_dir = self.dir
        os.makedirs(cache_dir, exist_ok=True)
        with open(viewer, "rb") as f:
            stamp = hashlib.md5(f.read()).hexdigest()
        self.index_path = os.path.join(cache_dir, "skins.json")
        self.index = {}
        if os.path.exists(self.index_path):
            with open(self.index_path) as f:
                saved = json.load(f)
            if saved.get("viewer") == stamp:
                self.index = saved
        self.index["viewer"] = stamp
        self.index.setdefault("views", {})

    def _view(self, skin, page=None, sets=()):
        key = "%s|%s|%s" % (skin, page, "|".join(sets))
        view = self.index["views"].get(key)
        if view and os.path.exists(view["png"]):
            return view
        png = os.path.join(self.dir, hashlib.md5(key.encode()).hexdigest()[:12] + ".png")
        args = [self.viewer, "--skin", skin, "--dump", "--png", Wine.win_path(png)]
        if page is not None:
            args += ["--page", str(page)]
        for s in sets:
            args += ["--set", s]
        if self.dpi is not None:
            args += ["--dpi", str(self.dpi)]
        rc, out = self.wine.run(args, timeout=120)
        if rc != 0:
            raise RuntimeError("skin viewer failed for %s: %s" % (key, out))
        controls = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[2].count(",") == 3:
                l, t, r, b = (int(v) for v in parts[2].split(","))
                controls.setdefault(parts[0], [l, t, r, b, "(not shown)" not in line])
        view = {"png": png, "controls": controls}
        self.index["views"][key] = view
        with open(self.index_path, "w") as f:
            json.dump(self.index, f)
        return view

    def control(self, skin, name, page=None):
        """(left, top, right, bottom) of a shown control in window coordinates."""
        c = self._view(skin, page)["controls"].get(name)
        if not c or not c[4] or c[2] <= c[0]:
            raise KeyError("%s has no shown control %s (page %s)" % (skin, name, page))
        return tuple(c[:4])

    def reference(self, skin, page=None, sets=()):
        return self._view(skin, page, sets)["png"]


class DownloadServer:
    """The package download server in a process of its own, so that a test
    can stop it and bring it back on the same port."""

    def __init__(self, script, package, work, port=None):
        self.script, self.package, self.work = script, package, work
        self.port = port or free_port()
        self.process = None

    def url(self, options=None):
        if options:
            return "http://127.0.0.1:%d/dl/file=package,%s/software/206" % (self.port, options)
        return "http://127.0.0.1:%d/software/206" % self.port

    def start(self):
        port_file = os.path.join(self.work, "server.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        log = open(os.path.join(self.work, "server.log"), "ab")
        self.process = subprocess.Popen(
            [sys.executable, self.script, "--port", str(self.port), "--port-file", port_file,
             "--serve-file", "package=" + self.package], stdout=log, stderr=subprocess.STDOUT)
        log.close()
        wait_until("the download server", lambda: os.path.exists(port_file) and os.path.getsize(port_file) > 0, 15, 0.05)
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def requests(self, log_id="package"):
        with urllib.request.urlopen("http://127.0.0.1:%d/_log?id=%s" % (self.port, log_id), timeout=10) as r:
            return r.read().decode("utf-8", "replace").splitlines()


class Collector:
    """The local analytics collector, in this process."""

    def __init__(self):
        self.collector = _Collector().start()
        self.url = "http://127.0.0.1:%d/sa?project=pc" % self.collector.port

    def clear(self):
        self.collector.store.clear()

    def records(self):
        return [json.loads(r.decode("utf-8", "surrogateescape")) for r in list(self.collector.store.records)]

    def stop(self):
        self.collector.stop()


def funnel(records):
    """The installer's events as (kind, task name or button text) pairs in
    arrival order; the kind is the event name without "ZtEvent" ("Task")."""
    steps = []
    for r in records:
        props = r.get("properties", {})
        name = props.get("zt_task_name") or props.get("zt_name") or props.get("app_crashed_reason") or ""
        event = r.get("event", "")
        steps.append((event[len("ZtEvent"):] if event.startswith("ZtEvent") else event, name))
    return steps


class Installer:
    """A copy of LumavoxSetup.exe in a folder of its own with its
    configuration file beside it, run under Wine."""

    MAIN = "MainWnd"
    PROMPTS = ("ExitTipWnd", "NetworkTipWnd", "InstalledPathTipWnd", "MessageBox1Wnd", "MessageBox2Wnd")
    SKIN_OF = {"mainwnd": "mainWnd.xml", "exittipwnd": "exitTipWnd.xml", "networktipwnd": "NetworkTipWnd.xml",
               "installedpathtipwnd": "InstalledPathTipWnd.xml", "messagebox1wnd": "MessageBox1Wnd.xml",
               "messagebox2wnd": "MessageBox2Wnd.xml"}

    @classmethod
    def skin_of(cls, window):
        return cls.SKIN_OF[window.cls.lower()]

    def __init__(self, wine, probe, screen, skins, exe, folder, config, name="LumavoxSetup.exe"):
        self.wine, self.probe, self.screen, self.skins = wine, probe, screen, skins
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.exe = os.path.join(folder, name)
        shutil.copyfile(exe, self.exe)
        lines = ["[Install]"] + ["%s=%s" % kv for kv in config.items()]
        with open(os.path.join(folder, "ZeltoInstallerConfig.ini"), "w", encoding="utf-8") as f:
            f.write("\r\n".join(lines) + "\r\n")
        self.process = None
        self.started = None

    def start(self, *args, env=None):
        self.started = time.monotonic()
        # Wine's error channel into the log: an end before the installer's
        # own code ran then says so (see ended()).
        self.process = self.wine.start([self.exe] + list(args), self.log_path(),
                                       env=env or dict(self.wine.env, WINEDEBUG="-all,err+all"), cwd=self.folder)
        return self

    def log_path(self):
        return os.path.join(self.folder, "installer.log")

    def ended(self):
        """How the run ended, with the end of its log."""
        try:
            with open(self.log_path(), encoding="utf-8", errors="replace") as f:
                tail = f.read()[-1500:]
        except OSError:
            tail = ""
        return "exit %s, log: %r" % (signed(self.process.returncode), tail)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_exit(self, timeout=30):
        try:
            return signed(self.process.wait(timeout))
        except subprocess.TimeoutExpired:
            raise Timeout("the installer did not end within %d s" % timeout)

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()

    # Windows --------------------------------------------------------------

    def windows(self, cls=None):
        return self.probe.windows(cls)

    def window(self, cls, timeout=30):
        """The visible window of this class once it has reached its place: a
        prompt appears at a default place first and is centred on its owner
        once its skin is built."""
        first_seen = {}

        def find():
            shown = self.windows()
            found = [w for w in shown if w.cls.lower() == cls.lower()]
            if not self.running() and not found:
                raise AssertionError("the installer ended (%s) while waiting for %s" % (self.ended(), cls))
            if not found:
                return None
            w = found[0]
            owner = [o for o in shown if o.hwnd == w.owner]
            if owner:
                return w if centred(w, owner[0]) else None
            # No visible owner to compare with: the place must hold a while.
            since = first_seen.setdefault((w.hwnd, w.rect), time.monotonic())
            return w if time.monotonic() - since >= 1.0 and w.rect[:2] != (0, 0) else None
        return wait_until("a visible %s window in its place" % cls, find, timeout, 0.1)

    def main_window(self, timeout=30):
        return self.window(self.MAIN, timeout)

    def prompt(self, cls, timeout=30):
        return self.window(cls, timeout)

    def gone(self, window, timeout=15):
        wait_until("%r to go" % window, lambda: all(w.hwnd != window.hwnd for w in self.windows(window.cls)), timeout)

    def control_point(self, window, name, page=None):
        l, t, r, b = self.skins.control(self.skin_of(window), name, page)
        return window.left + (l + r) // 2, window.top + (t + b) // 2

    def click(self, window, name, page=None):
        """Clicks a named control of a window where its skin puts it."""
        self.screen.click(*self.control_point(window, name, page))

    def x_window(self, window):
        x, y = window.left + 5, window.top + 5
        return self.screen.x_window_at(x, y)

    # What the user sees ------------------------------------------------------

    def page(self, window):
        """(page index, difference) of the main window page the screen shows
        closest, against the skin viewer's picture of each page."""
        shot = self.screen.pixels(window.rect)
        scores = [(difference(shot, png_pixels(self.skins.reference("mainWnd.xml", p))), p) for p in range(MAIN_PAGES)]
        best = min(scores)
        return best[1], best[0]

    def wait_page(self, window, page, timeout=60):
        def shown():
            p, score = self.page(window)
            return p == page and score < PAGE_MATCH
        return wait_until("page %d of the main window" % page, shown, timeout, 0.3)

    def looks_like(self, window, reference_png):
        return difference(self.screen.pixels(window.rect), png_pixels(reference_png))

    def screenshot(self, path, window=None, margin=8):
        rect = None
        if window:
            l, t, r, b = window.rect
            rect = (max(0, l - margin), max(0, t - margin), r + margin, b + margin)
        return self.screen.screenshot(path, rect)


# The mean difference under which a screen picture counts as a page: the
# pages differ from one another by far more; a page differs from its own
# reference only in the texts the run fills in and the pointer's hot state.
PAGE_MATCH = 12.0
