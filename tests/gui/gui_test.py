#!/usr/bin/env python3
"""GUI scenarios of LumavoxSetup.exe: the real executable under Wine on Xvfb,
driven with real pointer and key input, next to the local download server
(the NSIS demo package) and the local analytics collector. Outcomes are read
where a user or the system sees them: windows and their classes, what the
screen shows, files, registry values, the package's recorded command line,
the collector's records and the exit code.

  gui_test.py [-v] [Group[.test_name]]...

Groups: Install, Closing, Network, Folders, Existing, Instances, Access. A failing
scenario leaves a screenshot in <build>/artefacts/gui/.
"""

import functools
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_driver import (MAIN_PAGES, PAGE_MATCH, AccessProbe, Collector, DownloadServer, Installer, Paths, Probe,  # noqa: E402
                        Screen, Skins, Wine, funnel, wait_until)

DEFAULT_DIR = r"C:\Program Files (x86)\lumavoxapp"
PACKAGE_NAME = "__Package_lumavoxapp.exe"
# Where the elevated installer works (Wine has no SystemTemp): each run's
# folder, run- and 32 hex digits, holds the package and the uninstaller copy.
WORK_ROOT = r"C:\ProgramData\~ZeltoTemp.92482B06FB471E17"
RAN_FROM_RUN_FOLDER = re.compile(r'^"C:\\ProgramData\\~ZeltoTemp\.92482B06FB471E17\\run-[0-9A-Fa-f]{32}\\'
                                 r'(__Package_lumavoxapp|lumavoxapp_un_asa)\.exe" ')
WM_CLOSE = 0x0010


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def recorded_times(cmdline_file):
    """created= and finished= of a demo program's record (FILETIME units)."""
    times = {}
    for line in read_text(cmdline_file).splitlines():
        key, sep, value = line.partition("=")
        if sep and key in ("created", "finished"):
            times[key] = int(value)
    return times


def screenshot_on_failure(test):
    @functools.wraps(test)
    def run(self):
        try:
            test(self)
        except unittest.SkipTest:
            raise
        except BaseException:
            shot = os.path.join(self.paths.artefacts, "gui", self.id().split(".", 1)[1] + ".png")
            try:
                self.screen.screenshot(shot)
                print("\nscreenshot of the failure: " + shot, file=sys.stderr)
            except Exception as e:  # the failure itself matters more
                print("\nno screenshot: %s" % e, file=sys.stderr)
            raise
    return run


class Scenario(unittest.TestCase):
    paths = wine = probe = screen = skins = collector = None

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        for name, member in list(vars(cls).items()):
            if name.startswith("test_") and callable(member):
                setattr(cls, name, screenshot_on_failure(member))

    @classmethod
    def setUpClass(cls):
        cls.paths = Paths()
        cls.collector = Collector()
        cls.wine = Wine(cls.paths.wine_dir, extra_env={"LUMAVOX_ANALYTICS_URL": cls.collector.url})
        cls.probe = Probe(cls.wine, cls.paths.probe)
        cls.screen = Screen(cls.wine.display)
        cls.skins = Skins(cls.wine, cls.paths.skin_viewer, os.path.join(cls.paths.build, "tests", "gui", "skins"))
        # Every page and prompt drawn by the skin viewer now (once per
        # build): drawn in the middle of a scenario, the viewer's window
        # would cover the installer's and take the keyboard focus from it.
        for page in range(MAIN_PAGES):
            cls.skins.reference("mainWnd.xml", page)
        for skin in set(Installer.SKIN_OF.values()) - {"mainWnd.xml"}:
            cls.skins.reference(skin)

    @classmethod
    def tearDownClass(cls):
        cls.collector.stop()

    def setUp(self):
        self.work = os.path.join(self.paths.build, "tests", "gui", "work", self.id().split(".", 1)[1])
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.runs = []
        self.reset_machine()
        self.server = DownloadServer(self.paths.http_server, self.paths.package, self.work)
        self.collector.clear()
        self.screen.release_keys()
        self.screen.park_pointer()

    def tearDown(self):
        for run in self.runs:
            run.kill()
        self.server.stop()
        self.wine.kill_processes("lumavoxapp.exe", PACKAGE_NAME, "lumavoxapp_un_asa.exe")

    # The machine ---------------------------------------------------------------

    def reset_machine(self):
        self.wine.kill_processes("LumavoxSetup.exe", "lumavoxapp.exe", PACKAGE_NAME, "lumavoxapp_un_asa.exe")
        self.wine.reg_delete()
        for folder in (DEFAULT_DIR, r"C:\Custom Place"):
            shutil.rmtree(self.wine.unix_path(folder), ignore_errors=True)
        for temp in glob.glob(os.path.join(self.wine.prefix, "drive_c", "users", "*", "Temp", "~ZeltoTemp.*")):
            shutil.rmtree(temp, ignore_errors=True)
        work_root = self.unix(WORK_ROOT)
        if os.path.islink(work_root):
            os.unlink(work_root)
        shutil.rmtree(work_root, ignore_errors=True)
        for shortcut in self.shortcuts():
            os.remove(shortcut)

    def small_drive(self, letter):
        """Maps a 16 MiB tmpfs as drive letter: for the test (skipped without
        root); answers where it is mounted."""
        mount_point = os.path.join(self.work, "small")
        os.makedirs(mount_point)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", mount_point],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a tmpfs here (needs root)")
        self.addCleanup(subprocess.run, ["umount", "-l", mount_point])
        self.wine.map_drive(letter, mount_point)
        self.addCleanup(self.wine.unmap_drive, letter)
        return mount_point

    def shortcuts(self):
        """The product's desktop and quick-launch shortcuts that exist."""
        users = os.path.join(self.wine.prefix, "drive_c", "users", "*")
        return (glob.glob(os.path.join(users, "Desktop", "Lumavox.lnk")) +
                glob.glob(os.path.join(users, "AppData", "Roaming", "Microsoft", "Internet Explorer", "Quick Launch",
                                       "Lumavox.lnk")))

    def unix(self, win_path):
        return self.wine.unix_path(win_path)

    def uninstaller_record(self):
        """What the old version's uninstaller, run from its copy in a run
        folder, recorded in the installed folder it removed."""
        found = [os.path.join(self.unix(folder), "lumavoxapp_un_asa.exe.cmdline")
                 for folder in (DEFAULT_DIR, r"C:\Custom Place\lumavoxapp")]
        found = [f for f in found if os.path.exists(f)]
        return found[0] if found else None

    def run_folders(self):
        """The run folders in the protected folder now."""
        return glob.glob(os.path.join(self.unix(WORK_ROOT), "run-*"))

    def packages_left(self):
        """The package wherever one could be left: the install folder and
        every run folder (part files stay the downloader's until the run
        folder goes)."""
        return [p for folder in [self.unix(DEFAULT_DIR)] + self.run_folders()
                for p in [os.path.join(folder, PACKAGE_NAME)] if os.path.exists(p)]

    def assert_ran_from_run_folder(self, record):
        """The recorded command line started its program from a run folder,
        which is gone once the installer has ended."""
        first = read_text(record).splitlines()[0]
        self.assertRegex(first, RAN_FROM_RUN_FOLDER)
        folder = first[1:].split("\\", 4)[:4]
        self.assertFalse(os.path.exists(self.unix("\\".join(folder))), "the run folder was left")

    # The installer -------------------------------------------------------------

    def installer(self, name="run", exe=None, **config):
        # The build signs the demo package, its product and its uninstaller with a test key the prefix
        # trusts; the file pins it.
        settings = {"DownloadUrl": self.server.url(), "IsCheckNet": "false", "IsEnableAppAnalytics": "true",
                    **self.paths.test_publisher()}
        settings.update(config)
        run = Installer(self.wine, self.probe, self.screen, self.skins, exe or self.paths.setup_exe,
                        os.path.join(self.work, name), settings)
        self.runs.append(run)
        return run

    def assert_page(self, run, window, page, timeout=60):
        run.wait_page(window, page, timeout)

    def assert_prompt_says(self, run, prompt, text, other_text):
        """The prompt shows this text rather than the other one, as the skin
        viewer draws each (caption "温馨提示")."""
        self.screen.park_pointer()
        skin = Installer.skin_of(prompt)
        expected = run.looks_like(prompt, self.skins.reference(skin, sets=("textLbl=" + text, "captionLbl=温馨提示")))
        other = run.looks_like(prompt, self.skins.reference(skin, sets=("textLbl=" + other_text, "captionLbl=温馨提示")))
        self.assertLess(expected, other, "the prompt looks more like %r than like %r" % (other_text, text))

    def finish_install(self, run, main, timeout=180):
        run.wait_page(main, 3, timeout)
        run.screenshot(os.path.join(self.paths.artefacts, "gui", self.id().split(".", 1)[1] + "-finish.png"), main)

    def close_on_finish_page(self, run, main):
        run.click(main, "closebtn", page=3)
        self.assertEqual(run.wait_exit(30), 0)

    def install_existing(self):
        """An installed demo product with its records, as a finished run leaves them."""
        self.server.start()
        rc, out = self.wine.run([self.paths.install_driver, "-downloadurl=" + self.server.url(), "--timeout=120"],
                                timeout=180)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.wine.reg_values().get("InstallPath"), DEFAULT_DIR)
        return self.unix(DEFAULT_DIR)


class Install(Scenario):
    def test_one_click_install_reaches_finish_page_and_starts_product_from_it(self):
        self.server.start()
        # UserStartup: the product starts only from the finish page's button.
        run = self.installer(InstCmd="-startupstyle=UserStartup").start()
        main = run.main_window()
        self.assertEqual((main.title, main.size), ("Lumavox", (600, 400)))
        run.wait_page(main, 0)
        run.click(main, "defaultInstallBtn", page=0)
        self.finish_install(run, main)

        folder = self.unix(DEFAULT_DIR)
        self.assertEqual(self.wine.reg_values(),
                         {"InstallPath": DEFAULT_DIR, "UnInstallEp": DEFAULT_DIR + r"\uninst.ep"})
        self.assertTrue(os.path.isfile(os.path.join(folder, "lumavoxapp.exe")))
        self.assertIn("AppName=lumavoxapp", read_text(os.path.join(folder, "set.ini")))
        cmdline = read_text(os.path.join(folder, PACKAGE_NAME + ".cmdline")).splitlines()[0]
        self.assertIn(" -dsc=true -ssc=true ", cmdline)
        self.assertTrue(cmdline.endswith(" /D=" + DEFAULT_DIR), cmdline)
        self.assertEqual(len(self.shortcuts()), 2, "desktop and quick-launch shortcuts")
        launched = os.path.join(folder, "launched.log")
        self.assertFalse(os.path.exists(launched), "the product started before its button was pressed")

        run.click(main, "openProduceBtn", page=3)
        self.assertEqual(run.wait_exit(30), 0)
        wait_until("the product's start", lambda: os.path.exists(launched), 30)
        self.assert_ran_from_run_folder(os.path.join(folder, PACKAGE_NAME + ".cmdline"))
        self.assertEqual(self.run_folders(), [])

        # The funnel arrives when the installer ends, in the order it happened.
        received = funnel(self.collector.records())
        steps = [s for s in received if s[0] in ("Task", "Click", "View")]
        self.assertEqual(steps, [("Click", "立即安装"), ("View", "安装中"), ("Task", "下载器启动"),
                                 ("Task", "开始下载大包"), ("Task", "大包下载完毕"), ("Task", "安装成功"),
                                 ("Click", "立即体验")], "all records received: %s" % received)

    def test_custom_page_without_shortcuts_installs_into_chosen_folder(self):
        self.server.start()
        run = self.installer().start()
        main = run.main_window()
        run.wait_page(main, 0)
        run.click(main, "customeBtn", page=0)
        run.wait_page(main, 1)
        run.click(main, "createDSCb", page=1)
        run.click(main, "createQSCb", page=1)
        run.click(main, "installDirEdit", page=1)
        self.screen.key("ctrl+a")
        self.screen.type(r"C:\Custom Place")
        run.click(main, "customeInstallBtn", page=1)
        self.finish_install(run, main)

        chosen = r"C:\Custom Place\lumavoxapp"
        cmdline = read_text(os.path.join(self.unix(chosen), PACKAGE_NAME + ".cmdline")).splitlines()[0]
        self.assertIn(" -dsc=false -ssc=false ", cmdline)
        self.assertTrue(cmdline.endswith(" /D=" + chosen), cmdline)
        self.assertEqual(self.wine.reg_values().get("InstallPath"), chosen)
        self.assertEqual(self.shortcuts(), [])
        self.close_on_finish_page(run, main)


class Closing(Scenario):
    def test_exit_confirmation_no_stays_yes_closes(self):
        run = self.installer().start()
        main = run.main_window()
        run.wait_page(main, 0)
        run.click(main, "closebtn", page=0)
        prompt = run.prompt("ExitTipWnd")
        self.assertEqual(prompt.owner, main.hwnd)
        run.click(prompt, "cancelBtn")
        run.gone(prompt)
        time.sleep(1)
        self.assertTrue(run.running())
        self.assertEqual(len(run.windows("MainWnd")), 1)

        run.click(main, "closebtn", page=0)
        run.click(run.prompt("ExitTipWnd"), "okBtn")
        self.assertEqual(run.wait_exit(30), 0)

    def test_close_requests_ignored_while_installing_obeyed_on_finish_page(self):
        self.server.start()
        for request in ("alt+F4", "another program's WM_CLOSE"):
            with self.subTest(request=request):
                self.reset_machine()
                # A slow download and slow install steps keep page 2 up for a while.
                run = self.installer(name=request.split()[0], DownloadUrl=self.server.url("rate=150000"),
                                     InstCmd="-steps=8 -stepms=400").start()
                main = run.main_window()
                run.wait_page(main, 0)
                run.click(main, "defaultInstallBtn", page=0)
                run.wait_page(main, 2, 30)
                x_window = run.x_window(main)
                self.screen.key("alt+F4", x_window)
                self.probe.post(main, WM_CLOSE)
                time.sleep(1.5)
                self.assertTrue(run.running(), "a close request ended the install")
                self.assertEqual(run.page(main)[0], 2)
                self.finish_install(run, main)
                if request == "alt+F4":
                    self.screen.key("alt+F4", x_window)
                else:
                    self.probe.post(main, WM_CLOSE)
                self.assertEqual(run.wait_exit(30), 0)


class Network(Scenario):
    def test_download_failure_prompt_retry_once_server_is_back(self):
        run = self.installer().start()  # the server is not started yet
        main = run.main_window()
        run.wait_page(main, 0)
        run.click(main, "defaultInstallBtn", page=0)
        prompt = run.prompt("NetworkTipWnd", timeout=180)
        run.screenshot(os.path.join(self.paths.artefacts, "gui", "network-failure-prompt.png"), prompt)
        self.server.start()
        run.click(prompt, "okBtn")  # "重新安装"
        run.gone(prompt)
        self.finish_install(run, main)
        self.assertEqual(self.wine.reg_values().get("InstallPath"), DEFAULT_DIR)
        self.close_on_finish_page(run, main)

    def test_try_later_returns_to_page_before_with_install_button_enabled(self):
        run = self.installer().start()
        main = run.main_window()
        run.wait_page(main, 0)
        run.click(main, "customeBtn", page=0)
        run.wait_page(main, 1)
        run.click(main, "customeInstallBtn", page=1)
        prompt = run.prompt("NetworkTipWnd", timeout=180)
        run.click(prompt, "cancelBtn")  # "稍后再试"
        run.gone(prompt)
        run.wait_page(main, 1, 15)
        self.assertTrue(run.running())
        # Pressing the button again starts another attempt: it was enabled again.
        run.click(main, "customeInstallBtn", page=1)
        prompt = run.prompt("NetworkTipWnd", timeout=180)
        run.click(prompt, "closebtn")
        run.gone(prompt)
        run.wait_page(main, 1, 15)

    def hostile_server_row(self, row, options, download_type, seconds, max_requests):
        """A row of the fault table (tests/install/fault_table_test.py)
        through the window, with the fallback chain as shipped: the
        network-failure prompt comes within the row's bound (three times it
        on a loaded machine), after a bounded number of requests, with no
        package left and nothing started; "稍后再试" leads back to the page."""
        self.server.start()
        log_id = "gui_" + row
        run = self.installer(row, DownloadUrl=self.server.url("id=%s,%s" % (log_id, options)),
                             DownloadType=download_type).start()
        main = run.main_window()
        run.wait_page(main, 0)
        began = time.monotonic()
        run.click(main, "defaultInstallBtn", page=0)
        limit = min(3 * seconds, 600)  # the installer's promise for the whole chain
        prompt = run.prompt("NetworkTipWnd", timeout=limit)
        self.assertLessEqual(time.monotonic() - began, limit)
        self.assertLessEqual(len(self.server.requests(log_id)), max_requests)
        self.assertEqual(self.packages_left(), [])
        self.assertFalse([p for p in self.probe.processes()
                          if p.lower().endswith((PACKAGE_NAME.lower(), "lumavoxapp.exe"))])
        run.click(prompt, "cancelBtn")  # "稍后再试"
        run.gone(prompt)
        run.wait_page(main, 0, 15)

    def test_redirect_loop_ends_in_the_network_failure_prompt(self):
        # The system service stops a loop only once its callback hears of it:
        # up to a second of a loop passes first (measured up to 433 requests
        # beside the window's own work).
        self.hostile_server_row("redirect_loop", "loop=1", "3", 20, 600)

    def test_stall_before_the_headers_ends_in_the_network_failure_prompt(self):
        # Each of the system service's three attempts waits out the 40 s a
        # first byte is given (the whole chain is the fault table's).
        self.hostile_server_row("stall_before_headers", "then=hang", "2", 140, 20)

    def test_failed_curl_initialisation_is_settled_before_the_download(self):
        # A build whose curl initialisation fails after a second: the window
        # comes up all the same, the segmented downloader learns of the
        # failure before it starts (the fallback downloaders then fetch the
        # package), and the failure is reported once.
        self.server.start()
        run = self.installer(exe=self.paths.curl_failure_probe, DownloadType="3",
                             InstCmd="-startupstyle=UserStartup").start()
        main = run.main_window()
        run.wait_page(main, 0)
        run.click(main, "defaultInstallBtn", page=0)
        self.finish_install(run, main)
        self.close_on_finish_page(run, main)
        received = funnel(self.collector.records())
        self.assertEqual([s for s in received if s == ("Task", "libcurl初始化失败")], [("Task", "libcurl初始化失败")],
                         "all records received: %s" % received)

class Folders(Scenario):
    def refused(self, run, main, folder, text, other_text):
        """Installing from the custom page into folder gives a message box
        with text; afterwards the install button works again."""
        run.click(main, "installDirEdit", page=1)
        self.screen.key("ctrl+a")
        self.screen.type(folder)
        for attempt in range(2):
            run.click(main, "customeInstallBtn", page=1)
            prompt = run.prompt("MessageBox2Wnd", 30)
            self.assertEqual(prompt.owner, main.hwnd)
            self.assert_prompt_says(run, prompt, text, other_text)
            if attempt == 0:
                run.screenshot(os.path.join(self.paths.artefacts, "gui", "prompt-%s.png" % text), prompt)
            run.click(prompt, "closebtn")
            run.gone(prompt)
        run.wait_page(main, 1, 15)
        self.assertTrue(run.running())

    def test_refused_work_folder_prompts_with_its_reason(self):
        """A link where the protected folder goes (which Wine cannot take
        away itself): the install-failed prompt names the folder problem,
        nothing is downloaded, nothing lands behind the link."""
        self.server.start()
        behind = os.path.join(self.work, "behind the link")
        os.makedirs(behind)
        os.symlink(behind, self.unix(WORK_ROOT))
        run = self.installer().start()
        main = run.main_window()
        run.wait_page(main, 0)
        run.click(main, "defaultInstallBtn", page=0)
        prompt = run.prompt("MessageBox2Wnd", 30)
        self.assertEqual(prompt.owner, main.hwnd)
        self.assert_prompt_says(run, prompt, "临时工作目录不可用：目录位置被一个链接占用", "安装失败")
        run.screenshot(os.path.join(self.paths.artefacts, "gui", "prompt-work-folder-refused.png"), prompt)
        run.click(prompt, "closebtn")
        run.gone(prompt)
        run.wait_page(main, 0, 15)
        self.assertTrue(run.running())
        self.assertEqual(self.server.requests(), [], "the package was downloaded")
        self.assertEqual(os.listdir(behind), [], "something was put behind the link")

    def custom_page(self):
        run = self.installer().start()
        main = run.main_window()
        run.wait_page(main, 0)
        run.click(main, "customeBtn", page=0)
        run.wait_page(main, 1)
        return run, main

    def test_invalid_path_prompt(self):
        low_disk = "当前磁盘剩余空间低于1GB，请修改安装路径"
        for folder in (r"Q:\no such drive", "C:\\" + "long folder name " * 16):
            with self.subTest(folder=folder[:20]):
                run, main = self.custom_page()
                self.refused(run, main, folder, "无效路径", low_disk)
                run.kill()

    def test_low_disk_space_prompt_on_small_drive(self):
        mount_point = self.small_drive("s")

        run, main = self.custom_page()
        self.refused(run, main, r"S:\Apps", "当前磁盘剩余空间低于1GB，请修改安装路径", "无效路径")
        # The folder was made before the space was looked at.
        self.assertTrue(os.path.isdir(os.path.join(mount_point, "Apps", "lumavoxapp")))


class Existing(Scenario):
    def test_update_removes_old_version_through_its_uninstaller_first(self):
        folder = self.install_existing()
        package_record = os.path.join(folder, PACKAGE_NAME + ".cmdline")
        old_package = recorded_times(package_record)
        run = self.installer().start()
        prompt = run.prompt("InstalledPathTipWnd")
        self.assertEqual(run.windows("MainWnd"), [], "the main window showed before the prompt was answered")
        run.screenshot(os.path.join(self.paths.artefacts, "gui", "existing-installation-prompt.png"), prompt)
        run.click(prompt, "okBtn")  # "安装最新版本"
        main = run.main_window()
        self.finish_install(run, main)

        uninstaller = self.uninstaller_record()
        self.assertTrue(uninstaller, "the old version's uninstaller did not run")
        self.assertIn("_?=" + DEFAULT_DIR, read_text(uninstaller))
        removal, new_package = recorded_times(uninstaller), recorded_times(package_record)
        self.assertGreater(removal["created"], old_package["finished"])
        self.assertLess(removal["finished"], new_package["created"], "the package ran before the removal ended")
        self.assertEqual(self.wine.reg_values().get("InstallPath"), DEFAULT_DIR)
        self.close_on_finish_page(run, main)
        self.assert_ran_from_run_folder(uninstaller)
        self.assert_ran_from_run_folder(package_record)

    def test_open_installed_product_instead_of_updating(self):
        folder = self.install_existing()
        launched = os.path.join(folder, "launched.log")
        starts = read_text(launched).count("\n") if os.path.exists(launched) else 0
        run = self.installer().start()
        prompt = run.prompt("InstalledPathTipWnd")
        run.click(prompt, "cancelBtn")  # "打开软件"
        self.assertEqual(run.wait_exit(30), 0)
        wait_until("the installed product's start",
                   lambda: os.path.exists(launched) and read_text(launched).count("\n") > starts, 30)
        self.assertEqual(self.packages_left(), [], "a package was downloaded")

    def test_running_product_gives_prompt_and_installer_ends(self):
        for installed in (True, False):
            with self.subTest(installed=installed):
                self.reset_machine()
                if installed:
                    product = os.path.join(self.install_existing(), "lumavoxapp.exe")
                else:
                    product = os.path.join(self.work, "elsewhere", "lumavoxapp.exe")
                    os.makedirs(os.path.dirname(product), exist_ok=True)
                    shutil.copyfile(os.path.join(os.path.dirname(self.paths.package), "lumavoxapp.exe"), product)
                app = self.wine.start([product, "--window"], os.path.join(self.work, "product.log"))
                self.addCleanup(self.wine.end, app, "lumavoxapp.exe")
                wait_until("lumavoxapp.exe running", lambda: "lumavoxapp.exe" in self.probe.processes(), 30)

                run = self.installer(name="installed" if installed else "fresh").start()
                if not installed:  # the check runs when installing starts
                    main = run.main_window()
                    run.wait_page(main, 0)
                    run.click(main, "defaultInstallBtn", page=0)
                prompt = run.prompt("MessageBox1Wnd")
                if installed:
                    self.assertEqual(run.windows("MainWnd"), [])
                run.click(prompt, "closebtn")
                self.assertEqual(run.wait_exit(30), 0)
                self.assertEqual(self.packages_left(), [])
                self.assertEqual(self.run_folders(), [])
                self.wine.end(app, "lumavoxapp.exe")


class Instances(Scenario):
    def test_second_instance_exits_minus_one_while_first_runs(self):
        first = self.installer(name="first").start()
        main = first.main_window()
        second = self.installer(name="second").start()
        self.assertEqual(second.wait_exit(30), -1)
        self.assertEqual([w.hwnd for w in first.windows("MainWnd")], [main.hwnd])
        self.assertTrue(first.running())

        first.click(main, "closebtn", page=0)
        first.click(first.prompt("ExitTipWnd"), "okBtn")
        self.assertEqual(first.wait_exit(30), 0)

        third = self.installer(name="third").start()
        main = third.main_window()
        third.click(main, "closebtn", page=0)
        third.click(third.prompt("ExitTipWnd"), "okBtn")
        self.assertEqual(third.wait_exit(30), 0)


# What a screen reader reads, page by page: (role, name, states) of every
# shown child of the window's client object, in reading order.
BUTTON, FOCUSED = "focusable", "focused focusable"
TITLE_BUTTONS = [("button", "最小化", BUTTON), ("button", "关闭", BUTTON)]
PAGE_TREES = {
    0: TITLE_BUTTONS + [("graphic", "", ""), ("static", "Lumavox", ""), ("button", "立即安装", FOCUSED),
                        ("button", "自定义安装", BUTTON)],
    1: [("button", "返回", BUTTON)] + TITLE_BUTTONS + [
        ("graphic", "", ""), ("static", "Lumavox", ""), ("static", "安装路径：", ""), ("text", "安装路径：", BUTTON),
        ("button", "修改", BUTTON), ("static", "其他选项：", ""), ("checkbox", "创建桌面快捷方式", "checked focusable"),
        ("checkbox", "添加到快速启动栏", "checked focusable"), ("button", "立即安装", FOCUSED)],
    2: [("static", None, ""), ("progress", "", "")],
    3: TITLE_BUTTONS + [("graphic", "", ""), ("static", "安装完成", ""), ("button", "立即体验", FOCUSED),
                        ("graphic", "", ""), ("static", "Lumavox", "")],
}
PROMPT_TREES = {
    "ExitTipWnd": (("dialog", "温馨提示", "您确定要退出安装吗？"),
                   [("static", "温馨提示", ""), ("button", "关闭", BUTTON), ("graphic", "", ""),
                    ("static", "您确定要退出安装吗？", ""), ("button", "是", BUTTON), ("button", "否", FOCUSED)]),
    "NetworkTipWnd": (("dialog", "温馨提示", "当前网络环境较差，请在网络通畅时进行重试"),
                      [("static", "温馨提示", ""), ("button", "关闭", BUTTON), ("graphic", "", ""),
                       ("static", "当前网络环境较差，请在网络通畅时进行重试", ""), ("button", "稍后再试", BUTTON),
                       ("button", "重新安装", FOCUSED)]),
}


class Scale(Scenario):
    """The installer at the prefix's 150 % and 200 % display scale (LogPixels
    144 and 192, put back afterwards): the window and prompts at the scaled
    sizes, every screen like the skin viewer's picture at that scale, at
    150 % a whole install with clicks at the scaled places, at 200 % the
    existing-installation prompt that install leaves behind."""

    def scaled_skins(self, dpi):
        skins = Skins(self.wine, self.paths.skin_viewer, os.path.join(self.paths.build, "tests", "gui", "skins"), dpi)
        for page in range(MAIN_PAGES):  # drawn before the installer's window is up
            skins.reference("mainWnd.xml", page)
        skins.reference("exitTipWnd.xml")
        skins.reference("InstalledPathTipWnd.xml")
        return skins

    def assert_prompt_drawn_at_scale(self, run, prompt, skins, logical_size, scaled):
        self.assertEqual(prompt.size, tuple(scaled(v) for v in logical_size))
        self.screen.park_pointer()
        self.assertLess(run.looks_like(prompt, skins.reference(Installer.skin_of(prompt))), PAGE_MATCH)
        run.screenshot(os.path.join(self.paths.artefacts, "gui", "scale-%s@%d.png" % (prompt.cls, scaled(100))), prompt)

    def test_window_and_prompt_at_150_and_200_percent_and_an_install_at_150(self):
        for dpi in (144, 192):
            scaled = lambda v: (v * dpi + 48) // 96  # noqa: E731 (rounded as the toolkit rounds)
            with self.subTest(dpi=dpi), self.wine.log_pixels(dpi):
                skins = self.scaled_skins(dpi)
                if dpi == 144:
                    self.server.start()
                else:
                    # What the install at 150 % left: the existing-installation
                    # prompt comes first.
                    run = self.installer(name="existing%d" % dpi).start()
                    run.skins = skins
                    prompt = run.prompt("InstalledPathTipWnd")
                    self.assert_prompt_drawn_at_scale(run, prompt, skins, (400, 180), scaled)
                    run.click(prompt, "closebtn")
                    self.assertEqual(run.wait_exit(30), 0)
                    self.reset_machine()
                run = self.installer(name="run%d" % dpi, InstCmd="-startupstyle=UserStartup").start()
                run.skins = skins
                main = run.main_window()
                self.assertEqual(main.size, (scaled(600), scaled(400)))
                run.wait_page(main, 0)
                run.click(main, "customeBtn", page=0)
                run.wait_page(main, 1)
                run.click(main, "backBtn", page=1)
                run.wait_page(main, 0)

                run.click(main, "closebtn", page=0)
                prompt = run.prompt("ExitTipWnd")
                self.assert_prompt_drawn_at_scale(run, prompt, skins, (360, 180), scaled)
                if dpi == 192:
                    run.click(prompt, "okBtn")  # "是"
                    self.assertEqual(run.wait_exit(30), 0)
                    continue
                run.click(prompt, "cancelBtn")  # "否"
                run.gone(prompt)

                run.click(main, "defaultInstallBtn", page=0)
                self.finish_install(run, main)
                self.assertEqual(self.wine.reg_values().get("InstallPath"), DEFAULT_DIR)
                run.click(main, "openProduceBtn", page=3)
                self.assertEqual(run.wait_exit(30), 0)
                launched = os.path.join(self.unix(DEFAULT_DIR), "launched.log")
                wait_until("the product's start", lambda: os.path.exists(launched), 30)


class Access(Scenario):
    """The installer without a mouse and without sight: the accessible tree
    read from another process, default actions, win events, and the
    keyboard alone (xdotool keys, the pointer parked)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.access = AccessProbe(cls.wine, cls.paths.access_probe)

    def assert_tree(self, window, expected, page=None):
        rows = [c.row() for c in self.access.shown(window)]
        # The progress text changes as it goes: only its role is compared.
        rows = [(r, None if n.startswith("正在安装中") else n, s) for r, n, s in rows]
        self.assertEqual(rows, expected, "page %s" % page)

    def assert_page_tree(self, run, main, page, timeout=60):
        run.wait_page(main, page, timeout)
        wait_until("page %d's tree" % page, lambda: [c.row()[0] for c in self.access.shown(main)] == [
            r for r, _, _ in PAGE_TREES[page]], 15)
        self.assert_tree(main, PAGE_TREES[page], page)

    def assert_prompt_tree(self, prompt):
        window, children = PROMPT_TREES[prompt.cls]
        self.assertEqual(prompt.title, window[1], "the window's title is the prompt's caption")
        self.assertEqual(self.access.tree(prompt)[0], window)
        self.assert_tree(prompt, children, prompt.cls)

    def events(self, run, name):
        main = run.main_window()
        log = os.path.join(self.work, name + "-events.txt")
        probe = self.access.events(main.pid, 240, log)
        self.addCleanup(self.end_probe, probe)
        wait_until("the event hook", lambda: os.path.exists(log) and "hooked" in read_text(log), 30)
        return probe, log

    @staticmethod
    def end_probe(probe):
        """The event probe ends with the installer; a failed scenario may
        leave it waiting."""
        if probe.poll() is None:
            probe.kill()
            probe.wait()

    def key(self, keys):
        self.screen.key(keys)
        time.sleep(0.3)

    def test_every_page_and_prompt_read_and_an_install_by_default_actions_only(self):
        self.server.start()
        run = self.installer().start()
        main = run.main_window()
        self.assertEqual(self.access.tree(main)[0][:2], ("client", "Lumavox"))
        self.assert_page_tree(run, main, 0)
        # Where the skin puts the button, on the screen.
        button = next(c for c in self.access.shown(main) if c.name == "立即安装")
        l, t, r, b = self.skins.control("mainWnd.xml", "defaultInstallBtn", 0)
        self.assertEqual(button.location, (main.left + l, main.top + t, r - l, b - t))
        self.assertEqual(button.action, "按下")

        self.access.do(main, "自定义安装")
        self.assert_page_tree(run, main, 1)
        field = next(c for c in self.access.shown(main) if c.role == "text")
        self.assertEqual(field.value, DEFAULT_DIR)
        self.access.do(main, "创建桌面快捷方式")
        self.access.do(main, "添加到快速启动栏")
        wait_until("both boxes cleared", lambda: [c.state for c in self.access.shown(main) if c.role == "checkbox"] == [
            "focusable", "focused focusable"], 15)
        self.access.do(main, "返回")
        self.assert_page_tree(run, main, 0)

        self.access.do(main, "关闭")
        prompt = run.prompt("ExitTipWnd")
        self.assert_prompt_tree(prompt)
        self.access.do(prompt, "否")
        run.gone(prompt)

        self.access.do(main, "立即安装")
        run.wait_page(main, 2, 30)
        bar = next(c for c in self.access.tree(main)[1] if c.role == "progress")
        self.assertRegex(bar.value, r"^\d+%$")
        self.assert_page_tree(run, main, 3, 180)
        cmdline = read_text(os.path.join(self.unix(DEFAULT_DIR), PACKAGE_NAME + ".cmdline")).splitlines()[0]
        self.assertIn(" -dsc=true -ssc=true ", cmdline)
        self.access.do(main, "立即体验")
        self.assertEqual(run.wait_exit(30), 0)

    def test_keyboard_one_click_install_with_focus_show_and_progress_events(self):
        self.server.start()
        # Slow enough for the bar to move for a few seconds.
        run = self.installer(DownloadUrl=self.server.url("rate=400000"), InstCmd="-steps=6 -stepms=300").start()
        main = run.main_window()
        run.wait_page(main, 0)
        probe, log = self.events(run, "one-click")
        self.key("Tab")        # 自定义安装
        self.key("shift+Tab")  # back on 立即安装
        self.key("Return")
        self.finish_install(run, main)
        self.key("Return")     # 立即体验
        self.assertEqual(run.wait_exit(30), 0)
        probe.wait(60)

        events = AccessProbe.read_events(log)
        focus = [(cls, name) for _, e, cls, _, _, name, _, _ in events if e == "focus"]
        self.assertIn(("MainWnd", "自定义安装"), focus)
        self.assertIn(("MainWnd", "立即安装"), focus)
        self.assertIn(("MainWnd", "立即体验"), focus, "the finish page's button takes the focus")
        shown = {(e, name) for _, e, cls, _, _, name, _, _ in events if cls == "MainWnd" and e in ("show", "hide")}
        self.assertTrue({("hide", "立即安装"), ("show", "安装完成"), ("show", "立即体验")} <= shown, shown)
        # The bar is announced about once a second, its ends always.
        values = [(ms, value) for ms, e, _, _, role, _, value, _ in events if e == "value" and role == "progress"]
        self.assertGreaterEqual(len(values), 2, events)
        middle = sorted(ms for ms, value in values if value not in ("0%", "100%"))
        self.assertTrue(all(b - a >= 900 for a, b in zip(middle, middle[1:])), values)

    def test_keyboard_custom_page_typed_folder_without_shortcuts(self):
        self.server.start()
        run = self.installer().start()
        main = run.main_window()
        run.wait_page(main, 0)
        self.key("Tab")
        self.key("Return")  # 自定义安装
        run.wait_page(main, 1)
        # From 立即安装 back through the check boxes to the folder field.
        self.key("shift+Tab")
        self.key("space")      # 添加到快速启动栏
        self.key("shift+Tab")
        self.key("space")      # 创建桌面快捷方式
        self.key("shift+Tab")  # 修改
        self.key("shift+Tab")  # the folder field
        self.key("ctrl+a")
        self.screen.type(r"C:\Custom Place")
        self.key("Return")     # Enter in the field installs from this page
        self.finish_install(run, main)

        chosen = r"C:\Custom Place\lumavoxapp"
        cmdline = read_text(os.path.join(self.unix(chosen), PACKAGE_NAME + ".cmdline")).splitlines()[0]
        self.assertIn(" -dsc=false -ssc=false ", cmdline)
        self.assertTrue(cmdline.endswith(" /D=" + chosen), cmdline)
        self.assertEqual(self.shortcuts(), [])
        self.key("Escape")  # on the finish page: the close button, no question
        self.assertEqual(run.wait_exit(30), 0)

    def test_keyboard_exit_confirmation(self):
        run = self.installer().start()
        main = run.main_window()
        run.wait_page(main, 0)
        self.key("Escape")
        prompt = run.prompt("ExitTipWnd")
        self.key("Return")  # 否, where the prompt opens
        run.gone(prompt)
        time.sleep(1)
        self.assertTrue(run.running())
        self.assertEqual(self.access.shown(main)[4].row(), ("button", "立即安装", FOCUSED),
                         "the focus came back to the main window's button")

        self.key("Escape")
        run.prompt("ExitTipWnd")
        self.key("shift+Tab")  # 是
        self.key("Return")
        self.assertEqual(run.wait_exit(30), 0)

    def test_network_failure_prompt_read_and_answered_with_enter(self):
        run = self.installer().start()  # the server is not started yet
        main = run.main_window()
        run.wait_page(main, 0)
        probe, log = self.events(run, "network")
        self.key("Return")
        prompt = run.prompt("NetworkTipWnd", timeout=180)
        self.assert_prompt_tree(prompt)
        self.server.start()
        self.key("Return")  # 重新安装
        run.gone(prompt)
        self.finish_install(run, main)
        self.key("Escape")
        self.assertEqual(run.wait_exit(30), 0)
        probe.wait(60)
        alerts = [(cls, name, description) for _, e, cls, _, _, name, _, description in AccessProbe.read_events(log)
                  if e == "alert"]
        self.assertIn(("NetworkTipWnd", "温馨提示", "当前网络环境较差，请在网络通畅时进行重试"), alerts)


if __name__ == "__main__":
    unittest.main()
