#!/usr/bin/env python3
"""Unattended installs of LumavoxSetup.exe: -silent with its exit codes, the
log file and the package given beside the installer, run under Wine next to
the local download server (the NSIS demo package) and the analytics
collector, in the GUI tests' prefix and display (the window probe watches
that no window ever shows).

  silent_test.py [-v] [Silent[.test_name]]...
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_driver import Wine, funnel, wait_until  # noqa: E402
from gui_test import DEFAULT_DIR, PACKAGE_NAME, WORK_ROOT, Scenario, read_text  # noqa: E402

# The exit codes the README documents.
INSTALLED, BAD_SWITCH, OTHER_INSTANCE, PRODUCT_RUNNING, BAD_FOLDER, LOW_DISK, DOWNLOAD_FAILED, PACKAGE_FAILED, \
    REFUSED = 0, 2, 3, 4, 5, 6, 7, 8, 9
RECORD = re.compile(r"^<P\d{5}><T\d{5}><\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}>\(.*?\)<\d{4}>: ")


class Silent(Scenario):
    def silent(self, *args, name="silent", timeout=120, **config):
        """Runs a copy of the installer with -silent to its end; (exit code, its log text)."""
        run = self.installer(name=name, **config)
        log = os.path.join(run.folder, "install.log")
        run.start("-silent", "-log=" + Wine.win_path(log), *args)
        rc = run.wait_exit(timeout)
        return rc, read_text(log) if os.path.exists(log) else ""

    def package_requests(self):
        """Every request for the package (the slow URLs log under the same id)."""
        return [r for r in self.server.requests() if r.strip()]

    def test_silent_install_end_to_end_without_any_window(self):
        # A slow download keeps the run going while the probe looks.
        self.server.start()
        run = self.installer(DownloadUrl=self.server.url("id=package,rate=400000"), InstCmd="-steps=6 -stepms=300")
        log = os.path.join(run.folder, "install.log")
        seen, sweeps, done = [], [], threading.Event()

        def watch():
            while not done.is_set():
                seen.extend(self.probe.windows())
                if run.running():
                    sweeps.append(time.monotonic())
        watcher = threading.Thread(target=watch)
        run.start("/S", "-log=" + Wine.win_path(log))
        watcher.start()
        try:
            rc = run.wait_exit(120)
        finally:
            done.set()
            watcher.join()
        self.assertEqual(rc, INSTALLED, read_text(log)[-3000:])
        self.assertEqual(seen, [], "windows shown during a silent run")
        self.assertGreaterEqual(len(sweeps), 3, "the probe hardly looked while the installer ran")

        folder = self.unix(DEFAULT_DIR)
        self.assertEqual(self.wine.reg_values(),
                         {"InstallPath": DEFAULT_DIR, "UnInstallEp": DEFAULT_DIR + r"\uninst.ep"})
        self.assertIn("AppName=lumavoxapp", read_text(os.path.join(folder, "set.ini")))
        cmdline = read_text(os.path.join(folder, PACKAGE_NAME + ".cmdline")).splitlines()[0]
        self.assertIn(" -dsc=true -ssc=true ", cmdline)
        self.assert_ran_from_run_folder(os.path.join(folder, PACKAGE_NAME + ".cmdline"))
        self.assertEqual(self.packages_left(), [], "the package was left behind")
        self.assertEqual(self.run_folders(), [], "the run folder was left behind")
        # The package asks for a start at once; without -launch there is none.
        time.sleep(1)
        self.assertFalse(os.path.exists(os.path.join(folder, "launched.log")), "the product was started")
        steps = [s for s in funnel(self.collector.records()) if s[0] in ("Task", "Click", "View")]
        self.assertEqual(steps, [("View", "安装中"), ("Task", "下载器启动"), ("Task", "开始下载大包"),
                                 ("Task", "大包下载完毕"), ("Task", "安装成功")])
        text = read_text(log)
        lines = text.splitlines()
        self.assertTrue(all(RECORD.match(line) for line in lines if line), "a record without its header")
        self.assertIn("outcome: installed", text)
        self.assertRegex(lines[-1], r"exit code 0; log Z:.*install\.log$")

    def test_a_killed_download_goes_on_in_the_next_run(self):
        # Each curl downloader, killed (a real kill of the process) at about
        # half of a slow download: the next run asks only for what the parts
        # kept in the protected downloads folder lack, says so in its log,
        # installs, and leaves nothing of the download behind.
        size = os.path.getsize(self.paths.package)
        downloads = os.path.join(self.unix(WORK_ROOT), "lumavoxapp.downloads")
        for download_type, part in (("3", PACKAGE_NAME + "_0"), ("1", PACKAGE_NAME + ".part")):
            with self.subTest(download_type=download_type):
                self.reset_machine()
                self.server.stop()
                self.server.start()
                log_id = "killed" + download_type
                config = dict(DownloadUrl=self.server.url("id=%s,rate=200000" % log_id), DownloadType=download_type)
                first = self.installer(name="killed-" + download_type, **config)
                first.start("-silent")
                kept = os.path.join(downloads, part)
                wait_until("half of the package", lambda: os.path.exists(kept) and os.path.getsize(kept) >= size // 2,
                           60, 0.05)
                first.kill()
                at_kill = os.path.getsize(kept)
                self.assertLess(at_kill, size, "the download ended before the kill")

                self.collector.clear()
                rc, log = self.silent(name="resumed-" + download_type, **config)
                self.assertEqual(rc, INSTALLED, log[-3000:])
                # The funnel of any install, in its order.
                steps = [step for step in funnel(self.collector.records()) if step[0] in ("Task", "Click", "View")]
                self.assertEqual(steps, [("View", "安装中"), ("Task", "下载器启动"), ("Task", "开始下载大包"),
                                         ("Task", "大包下载完毕"), ("Task", "安装成功")])
                reused = re.search(r"resuming (\d+) bytes of the package from an earlier run", log)
                self.assertIsNotNone(reused, log[-3000:])
                self.assertGreaterEqual(int(reused.group(1)), at_kill)
                body_gets = [r.split() for r in self.server.requests(log_id) if " GET " in r and "/files/" in r]
                self.assertEqual(len(body_gets), 2, body_gets)
                self.assertIn(body_gets[0][3], ("-", "bytes=0-%d" % (size - 1)))
                resumed_at = int(body_gets[1][3].split("=")[1].split("-")[0])
                self.assertEqual(resumed_at, int(reused.group(1)), "the second run asked for what it lacked")
                self.assertTrue(os.path.exists(os.path.join(self.unix(DEFAULT_DIR), "lumavoxapp.exe")))
                self.assertEqual(os.listdir(downloads), [], "parts of the installed package were kept")

    def test_dir_and_launch(self):
        self.server.start()
        rc, log = self.silent(r"-dir=C:\Custom Place", "-launch", InstCmd="-startupstyle=UserStartup")
        chosen = r"C:\Custom Place\lumavoxapp"
        self.assertEqual(rc, INSTALLED, log[-3000:])
        self.assertEqual(self.wine.reg_values().get("InstallPath"), chosen)
        cmdline = read_text(os.path.join(self.unix(chosen), PACKAGE_NAME + ".cmdline")).splitlines()[0]
        self.assertTrue(cmdline.endswith(" /D=" + chosen), cmdline)
        # UserStartup waits for the finish page's button; -launch presses it.
        wait_until("the product's start", lambda: os.path.exists(os.path.join(self.unix(chosen), "launched.log")), 30)

    def test_existing_installation_kept_or_updated(self):
        folder = self.install_existing()
        package_record = os.path.join(folder, PACKAGE_NAME + ".cmdline")
        before = read_text(package_record)
        requests = len(self.package_requests())

        rc, log = self.silent("-existing=keep", name="keep")
        self.assertEqual(rc, INSTALLED, log[-3000:])
        self.assertIn("already installed, kept", log)
        self.assertEqual(len(self.package_requests()), requests, "a kept installation downloaded the package")
        self.assertIsNone(self.uninstaller_record(), "a kept installation was removed")
        self.assertEqual(read_text(package_record), before)

        rc, log = self.silent(name="update")
        self.assertEqual(rc, INSTALLED, log[-3000:])
        self.assertIn("_?=" + DEFAULT_DIR, read_text(self.uninstaller_record()))
        self.assert_ran_from_run_folder(self.uninstaller_record())
        self.assertNotEqual(read_text(package_record), before, "the package did not run again")
        self.assertEqual(self.wine.reg_values().get("InstallPath"), DEFAULT_DIR)

    def test_exit_codes_from_their_causes(self):
        unsigned = os.path.join(os.path.dirname(self.paths.package), "lumavoxapp.exe")
        cases = [
            # (name, switches, config, server up, expected code, text in the log)
            ("server stopped", [], {}, False, DOWNLOAD_FAILED, "outcome: download failed"),
            ("package verdict", [], {"InstCmd": "-result=error -errortext=diskfull"}, True, PACKAGE_FAILED,
             "the package reported failure: 1000 diskfull"),
            ("package exit code", [], {"InstCmd": "-result=none -exitcode=1603"}, True, PACKAGE_FAILED,
             "the package reported failure: 1603"),
            ("bad folder", [r"-dir=C:\a<b"], {}, True, BAD_FOLDER, "invalid-path"),
            ("relative folder", [r"-dir=Apps"], {}, True, BAD_FOLDER, "no folder with a drive letter"),
            ("no such drive", [r"-dir=Q:\Apps"], {}, True, BAD_FOLDER, "invalid-path"),
            ("bad switch", ["-existing=maybe"], {}, True, BAD_SWITCH, "bad switch -existing=maybe"),
            ("flag with value", ["-launch=yes"], {}, True, BAD_SWITCH, "bad switch -launch=yes"),
            ("bad digest", ["-packagesha256=xyz", "-package=" + Wine.win_path(unsigned)], {}, True, BAD_SWITCH,
             "bad switch -packagesha256=xyz"),
            ("unsigned offline package", ["-package=" + Wine.win_path(unsigned)], {}, True, REFUSED,
             "outcome: a program was refused"),
        ]
        # Every case fails before the install records are written: the
        # machine needs no reset between them.
        for name, switches, config, server_up, code, text in cases:
            with self.subTest(name):
                self.assertEqual(self.wine.reg_values(), {})
                if server_up:
                    self.server.start()
                requests = len(self.package_requests()) if server_up else 0
                rc, log = self.silent(*switches, name=name.replace(" ", "-"), **config)
                if code in (BAD_SWITCH, BAD_FOLDER, REFUSED) and server_up:
                    self.assertEqual(len(self.package_requests()), requests, "a package was downloaded")
                self.server.stop()
                self.assertEqual(rc, code, log[-3000:])
                self.assertIn(text, log)
                self.assertRegex(log.splitlines()[-1], r"exit code %d; log " % code)
                self.assertEqual(self.packages_left(), [])
                self.assertEqual(self.run_folders(), [])

    def test_refused_work_folder_ends_with_its_own_code(self):
        """A link where the protected folder goes: exit code 9, the log says
        why, nothing downloaded, nothing behind the link."""
        self.server.start()
        behind = os.path.join(self.work, "behind the link")
        os.makedirs(behind)
        os.symlink(behind, self.unix(WORK_ROOT))
        rc, log = self.silent()
        self.assertEqual(rc, REFUSED, log[-3000:])
        self.assertIn("work folder refused: %s: a link lies where the protected folder goes" % WORK_ROOT, log)
        self.assertIn("outcome: the protected work folder was refused", log)
        self.assertRegex(log.splitlines()[-1], r"exit code 9; log ")
        self.assertEqual(self.package_requests(), [], "the package was downloaded")
        self.assertEqual(os.listdir(behind), [], "something was put behind the link")
        self.assertEqual(self.wine.reg_values(), {})

    def test_log_records_are_one_line_whatever_a_value_holds(self):
        """A switch's value with line ends cannot forge a record of its own."""
        forged = "<P00001><T00001><2024-01-01 00:00:00.000>(f)<0001>: exit code 0; log forged"
        rc, log = self.silent("-existing=x\r\n" + forged)
        self.assertEqual(rc, BAD_SWITCH, log[-3000:])
        lines = log.splitlines()
        self.assertTrue(all(RECORD.match(line) for line in lines if line), log)
        exits = [line for line in lines if re.match(r"<P\d{5}><T\d{5}><[^>]*>\([^)]*\)<\d{4}>: exit code \d+;", line)]
        self.assertEqual(len(exits), 1, log)
        self.assertIn("bad switch -existing=x\\r\\n" + forged, log)

    def test_low_disk_space_on_small_drive(self):
        self.small_drive("s")
        self.server.start()
        rc, log = self.silent(r"-dir=S:\Apps")
        self.assertEqual(rc, LOW_DISK, log[-3000:])
        self.assertIn("low-disk", log)
        self.assertEqual(self.wine.reg_values(), {})

    def test_running_product_ends_the_run(self):
        product = os.path.join(self.install_existing(), "lumavoxapp.exe")
        app = self.wine.start([product, "--window"], os.path.join(self.work, "product.log"))
        self.addCleanup(self.wine.end, app, "lumavoxapp.exe")
        wait_until("lumavoxapp.exe running", lambda: "lumavoxapp.exe" in self.probe.processes(), 30)
        rc, log = self.silent()
        self.assertEqual(rc, PRODUCT_RUNNING, log[-3000:])
        self.assertIn("product-running", log)
        self.assertIsNone(self.uninstaller_record())
        self.assertEqual(self.run_folders(), [])

    def test_second_instance_exits_at_once(self):
        self.server.start()
        first = self.installer(name="first", DownloadUrl=self.server.url("id=package,rate=300000"))
        first.start("-silent")
        wait_until("the first install's download",
                   lambda: any(" GET " in r and "/files/" in r for r in self.package_requests()), 30)
        requests = len(self.package_requests())
        for switches in (["-silent"], []):
            with self.subTest(switches=switches):
                second = self.installer(name="second" + "".join(switches))
                second.start(*switches)
                self.assertEqual(second.wait_exit(30), OTHER_INSTANCE if switches else -1)
        # The first goes on undisturbed (its end is another test's matter).
        self.assertTrue(first.running())
        self.assertEqual(len(self.package_requests()), requests, "a second download started")
        self.wine.end(first.process, "LumavoxSetup.exe")

    def test_log_is_appended_and_never_written_through_a_second_name(self):
        self.server.start()
        shared = os.path.join(self.work, "shared.log")
        with open(shared, "w", encoding="utf-8") as f:
            f.write("kept line\n")
        run = self.installer(name="silent-run")
        run.start("-silent", r"-dir=Q:\Apps", "-log=" + Wine.win_path(shared))
        self.assertEqual(run.wait_exit(120), BAD_FOLDER)
        # A windowed run logs to the same file, closed by another program.
        windowed = self.installer(name="windowed")
        windowed.start("-log=" + Wine.win_path(shared))
        main = windowed.main_window()
        self.probe.post(main, 0x0010)  # WM_CLOSE
        self.assertEqual(windowed.wait_exit(30), 0)
        text = read_text(shared)
        self.assertTrue(text.startswith("kept line\n"), "the log was truncated")
        self.assertEqual(re.findall(r">: exit code (\d+);", text), ["5", "0"], text[-2000:])

        # Another name of a file the user may not write: refused, untouched.
        target = os.path.join(self.work, "protected.txt")
        with open(target, "w") as f:
            f.write("precious\n")
        os.makedirs(os.path.join(self.work, "real"))
        os.symlink(os.path.join(self.work, "real"), os.path.join(self.work, "linked folder"))
        for kind, make, path in (("hard link", os.link, "hard.log"), ("symbolic link", os.symlink, "soft.log"),
                                 ("linked folder", None, os.path.join("linked folder", "in.log"))):
            with self.subTest(kind):
                if make:
                    make(target, os.path.join(self.work, path))
                run = self.installer(name=kind.replace(" ", "-"))
                run.start("-silent", "-log=" + Wine.win_path(os.path.join(self.work, path)))
                self.assertEqual(run.wait_exit(60), BAD_SWITCH)
                self.assertEqual(read_text(target), "precious\n")
                self.assertEqual(os.listdir(os.path.join(self.work, "real")), [], "a log was made through the link")

    def test_silent_log_in_temp_folder_without_log_switch(self):
        self.server.start()
        temp = os.path.join(self.wine.prefix, "drive_c", "users")
        before = set(self.temp_logs(temp))
        run = self.installer(name="default-log")
        run.start("-silent", "-existing=keep")
        self.assertEqual(run.wait_exit(120), INSTALLED)
        new = set(self.temp_logs(temp)) - before
        self.assertEqual(len(new), 1, new)
        path = new.pop()
        lines = read_text(path).splitlines()
        self.assertTrue(lines[-1].endswith("log " + "C:\\users\\" + path.split("/users/", 1)[1].replace("/", "\\")),
                        lines[-1])

    @staticmethod
    def temp_logs(users):
        found = []
        for root, _, files in os.walk(users):
            found.extend(os.path.join(root, f) for f in files if f.startswith("LumavoxSetup_") and f.endswith(".log"))
        return found

    def test_offline_package(self):
        signed = self.paths.package
        unsigned = os.path.join(os.path.dirname(self.paths.package), "lumavoxapp.exe")
        with open(signed, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        # A build without a publisher, as far as the file can make one: the
        # test build pins none, so empty keys leave none.
        NO_PUBLISHER = {"PublisherName": "", "PublisherThumbprints": ""}
        cases = [
            # (name, file placed beside, switches, config, expected code)
            ("-package=, signed", None, ["-package=" + Wine.win_path(signed)], {}, INSTALLED),
            ("beside, signed", signed, [], {}, INSTALLED),
            ("beside, unsigned", unsigned, [], {}, REFUSED),
            ("no publisher, no digest", signed, [], NO_PUBLISHER, REFUSED),
            ("no publisher, digest", signed, ["-packagesha256=" + digest.upper()], NO_PUBLISHER, INSTALLED),
            ("no publisher, wrong digest", signed, ["-packagesha256=" + "0" * 64], NO_PUBLISHER, REFUSED),
            ("unreadable", None, [r"-package=C:\no such package.exe"], {}, DOWNLOAD_FAILED),
        ]
        for name, beside, switches, config, code in cases:
            with self.subTest(name):
                self.reset_machine()
                # The server runs, so that a fallback to downloading would show.
                self.server.stop()  # still running when the case before failed
                self.server.start()
                run = self.installer(name="offline-" + re.sub(r"\W+", "-", name), **config)
                if beside:
                    shutil.copyfile(beside, os.path.join(run.folder, "LumavoxPackage.exe"))
                log = os.path.join(run.folder, "install.log")
                run.start("-silent", "-log=" + Wine.win_path(log), *switches)
                rc = run.wait_exit(120)
                text = read_text(log)
                self.assertEqual(rc, code, text[-3000:])
                self.assertEqual(self.package_requests(), [], "the package was downloaded")
                self.server.stop()
                installed = os.path.exists(os.path.join(self.unix(DEFAULT_DIR), "lumavoxapp.exe"))
                self.assertEqual(installed, code == INSTALLED)
                if beside:
                    self.assertTrue(os.path.exists(os.path.join(run.folder, "LumavoxPackage.exe")),
                                    "the given package was deleted")

    def test_help_box(self):
        for switches in (["-help"], ["/S", "/?"]):
            with self.subTest(switches=switches):
                run = self.installer(name="help" + str(len(switches))).start(*switches)
                box = wait_until("the help box", lambda: [w for w in self.probe.windows() if w.cls == "#32770"], 30)[0]
                self.assertEqual(box.title, "Lumavox")
                self.assertEqual([w for w in self.probe.windows() if w.cls != "#32770"], [])
                self.probe.post(box, 0x0010)  # WM_CLOSE
                self.assertEqual(run.wait_exit(30), 0)

    def test_refused_offline_package_prompts_in_a_window(self):
        self.server.start()
        run = self.installer()
        shutil.copyfile(os.path.join(os.path.dirname(self.paths.package), "lumavoxapp.exe"),
                        os.path.join(run.folder, "LumavoxPackage.exe"))
        run.start()
        main = run.main_window()
        run.wait_page(main, 0)
        run.click(main, "defaultInstallBtn", page=0)
        prompt = run.prompt("MessageBox2Wnd", timeout=60)
        self.assertEqual(self.package_requests(), [], "the package was downloaded")
        run.click(prompt, "closebtn")
        run.wait_page(main, 0, 15)
        self.assertTrue(run.running())


if __name__ == "__main__":
    unittest.main()
