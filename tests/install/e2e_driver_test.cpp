// The whole job end to end through the headless driver as a child
// program: the real download server on loopback, the real downloaders, the
// NSIS demo package and its uninstaller, Wine's registry and files.
#include "install/e2e_support.h"

using namespace e2etest;

namespace {

class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
  void TearDown() override { curl_global_cleanup(); }
};
const auto* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

TEST_F(EndToEnd, CleanMachineInstallsAndLeavesTheRecords) {
  const DriverRun run = Install(L"clean");
  ASSERT_EQ(run.exitCode, 0u) << Utils::WideToNarrow(run.output, 65001);
  EXPECT_EQ(run.Value(L"result"), L"success");
  EXPECT_EQ(run.Value(L"old-uninstaller"), L"");
  ExpectInstall(run.events, ExpectDownload(run.events, 0), folder_);

  // The product is there; the package ran from a run folder of the
  // protected folder, in it and with it as its temporary folder, got the
  // composed command line, and is gone with its folder.
  EXPECT_TRUE(test::Exists(folder_ + L"\\lumavoxapp.exe"));
  EXPECT_TRUE(test::Exists(folder_ + L"\\uninst.ep"));
  EXPECT_FALSE(test::Exists(folder_ + L"\\__Package_lumavoxapp.exe"));
  const std::wstring record = test::ReadUtf8(folder_ + L"\\__Package_lumavoxapp.exe.cmdline");
  const auto [package, options] = SplitProgram(FirstLine(record));
  const std::wstring runFolder = InstallPaths::ParentFolder(package);
  EXPECT_TRUE(IsRunFolder(runFolder)) << Utils::WideToNarrow(package, 65001);
  EXPECT_EQ(InstallPaths::FileName(package), L"__Package_lumavoxapp.exe");
  EXPECT_EQ(options,
            L" /S -console=show -version=1.0.0 -adminact=true -authorizationact=false -dsc=true -ssc=false"
            L" -instdir=\"" +
                folder_ + L"\" /D=" + folder_);
  EXPECT_EQ(RecordValue(record, L"cwd"), runFolder);
  EXPECT_EQ(RecordValue(record, L"temp"), runFolder);
  EXPECT_EQ(RecordValue(record, L"tmp"), runFolder);
  EXPECT_FALSE(test::Exists(runFolder));

  EXPECT_EQ(test::Reg(L"InstallPath"), folder_);
  EXPECT_EQ(test::Reg(L"UnInstallEp"), folder_ + L"\\uninst.ep");
  const std::wstring settings = folder_ + L"\\set.ini";
  EXPECT_EQ(test::Ini(settings, L"Install", L"APPStore"), L"install_driver.exe");
  EXPECT_EQ(test::Ini(settings, L"Install", L"AppName"), L"lumavoxapp");
  EXPECT_EQ(test::Ini(settings, L"Install", L"DeviceID").size(), 32u);
  const std::wstring analyticsIni = Env(L"APPDATA") + L"\\ZeltoData\\lumavoxapp\\ZTAnalytics.ini";
  EXPECT_EQ(test::Ini(settings, L"Install", L"ZTAnalyticsIni"), analyticsIni);
  EXPECT_EQ(test::Ini(analyticsIni, L"Init", L"UpdateTime").size(), 19u);

  // Asked for the desktop shortcut only; start-up style 1 starts the product.
  EXPECT_TRUE(test::Exists(DesktopShortcut()));
  EXPECT_FALSE(test::Exists(QuickLaunchShortcut()));
  EXPECT_EQ(run.Value(L"launch"), folder_ + L"\\lumavoxapp.exe");
  EXPECT_TRUE(WaitForFile(folder_ + L"\\launched.log", 20s)) << "the product was not started";
}

TEST_F(EndToEnd, ReinstallRemovesTheOldVersionFirst) {
  ASSERT_EQ(Install(L"first").exitCode, 0u);
  ASSERT_TRUE(WaitForFile(folder_ + L"\\launched.log", 20s));

  // The registry record names the uninstaller, as the window reads it.
  const DriverRun run = Install(L"second");
  ASSERT_EQ(run.exitCode, 0u) << Utils::WideToNarrow(run.output, 65001);
  EXPECT_EQ(run.Value(L"old-uninstaller"), folder_ + L"\\uninst.ep");
  const std::vector<E> removal = {{5002, 0, L""}, {5002, 0.1, L""}, {5002, 0.5, L""}, {5002, 1, L""}, {5003, 0, L""}};
  ASSERT_GE(run.events.size(), removal.size());
  EXPECT_EQ(std::vector<E>(run.events.begin(), run.events.begin() + removal.size()), removal);
  ExpectInstall(run.events, ExpectDownload(run.events, removal.size()), folder_);

  // The uninstaller ran from its copy in the run folder, in that folder and
  // with it as its temporary folder, with the installed folder last; the
  // package ran from the same run folder, which is gone now.
  const std::wstring record = test::ReadUtf8(UninstallerRecord(folder_));
  const auto [copy, options] = SplitProgram(FirstLine(record));
  const std::wstring runFolder = InstallPaths::ParentFolder(copy);
  EXPECT_TRUE(IsRunFolder(runFolder)) << Utils::WideToNarrow(copy, 65001);
  EXPECT_EQ(InstallPaths::FileName(copy), L"lumavoxapp_un_asa.exe");
  EXPECT_EQ(options, L" /S -adminact=true -authorizationact=false -console=show _?=" + folder_);
  EXPECT_EQ(RecordValue(record, L"cwd"), runFolder);
  EXPECT_EQ(RecordValue(record, L"temp"), runFolder);
  EXPECT_EQ(RecordValue(record, L"tmp"), runFolder);
  const std::wstring packageRecord = test::ReadUtf8(folder_ + L"\\__Package_lumavoxapp.exe.cmdline");
  EXPECT_EQ(InstallPaths::ParentFolder(SplitProgram(FirstLine(packageRecord)).first), runFolder);
  EXPECT_FALSE(test::Exists(runFolder));
  EXPECT_TRUE(test::Exists(folder_ + L"\\lumavoxapp.exe"));
  EXPECT_FALSE(test::Exists(folder_ + L"\\__Package_lumavoxapp.exe"));
  EXPECT_EQ(test::Reg(L"UnInstallEp"), folder_ + L"\\uninst.ep");
}

TEST_F(EndToEnd, FailingRemovalNeverStartsADownload) {
  ASSERT_EQ(Install(L"base").exitCode, 0u);
  ASSERT_TRUE(WaitForFile(folder_ + L"\\launched.log", 20s));
  {
    // The product file cannot be deleted: the uninstaller reports an error.
    Utils::UniqueFileHandle lock = Lock(folder_ + L"\\lumavoxapp.exe");
    ASSERT_TRUE(lock);
    const DriverRun run = Install(L"locked-product");
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(
        run.events,
        (std::vector<E>{{5002, 0, L""}, {5002, 0.1, L""}, {5005, 0, L"无法删除 " + folder_ + L"\\lumavoxapp.exe"}}));
    EXPECT_TRUE(RequestLog(L"locked-product").empty());
  }
  {
    // The record file cannot be copied: nothing runs in its place (each run
    // has a folder of its own, and the last one's is gone).
    EXPECT_EQ(RunFolders(), std::vector<std::wstring>());
    Utils::UniqueFileHandle lock = Lock(folder_ + L"\\uninst.ep");
    ASSERT_TRUE(lock);
    const DriverRun run = Install(L"locked-record");
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.events, (std::vector<E>{{5004, 1, L"可执行卸载文件不存在"}}));
    EXPECT_TRUE(RequestLog(L"locked-record").empty());
  }
  EXPECT_TRUE(test::Exists(folder_ + L"\\lumavoxapp.exe"));
}

TEST_F(EndToEnd, KeepsTheOldVersionWhenItsSettingsSaySo) {
  ASSERT_EQ(Install(L"keep-base").exitCode, 0u);
  ::WritePrivateProfileStringW(L"Uninstall", L"IsOverride", L"false", (folder_ + L"\\set.ini").c_str());
  const DriverRun run = Install(L"keep");
  ASSERT_EQ(run.exitCode, 0u) << Utils::WideToNarrow(run.output, 65001);
  EXPECT_EQ(run.Value(L"old-uninstaller"), L"");
  ExpectInstall(run.events, ExpectDownload(run.events, 0), folder_);
}

TEST_F(EndToEnd, PackageFailureIsReportedAndLeavesNoPackage) {
  const DriverRun run = Install(L"package-error", L"\"-instcmd=-result=error -errortext=\\\"磁盘空间不足\\\"\"");
  EXPECT_EQ(run.exitCode, 1u) << Utils::WideToNarrow(run.output, 65001);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back(), (E{2004, 1000, L"磁盘空间不足"}));
  EXPECT_EQ(run.Value(L"prompt"), L"install-failed");
  EXPECT_EQ(run.Value(L"result"), L"failure");
  EXPECT_FALSE(test::Exists(folder_ + L"\\__Package_lumavoxapp.exe"));
  EXPECT_EQ(test::Reg(L"InstallPath"), L"<missing>");
}

TEST_F(EndToEnd, ARunningProductStopsTheInstallBeforeAnythingStarts) {
  // A program named exactly like the product, running.
  const std::wstring runDir = root_ + L"\\running";
  ASSERT_TRUE(Utils::CreateDirectories(runDir));
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), (runDir + L"\\lumavoxapp.exe").c_str(), FALSE));
  Utils::Process product;
  product.Launch(L"\"" + runDir + L"\\lumavoxapp.exe\" sleep:60000", Utils::SystemFolder());
  const DriverRun run = Install(L"product-running");
  ::TerminateProcess(product.ProcessHandle(), 0);
  ::WaitForSingleObject(product.ProcessHandle(), 10000);
  EXPECT_EQ(run.exitCode, 1u) << Utils::WideToNarrow(run.output, 65001);
  EXPECT_EQ(run.Value(L"prompt"), L"product-running");
  EXPECT_EQ(run.Value(L"result"), L"failure");
  EXPECT_EQ(run.Value(L"folder"), L"<none>");
  EXPECT_TRUE(run.events.empty());
  EXPECT_TRUE(RequestLog(L"product-running").empty());
}

TEST_F(EndToEnd, DriverRefusesBadArgumentsBeforeStartingAnything) {
  const std::wstring url = L"\"-downloadurl=" + PackageUrl(L"bad-arguments") + L"\" ";
  const wchar_t* const cases[] = {
      L"--dir", L"--desktop=maybe", L"--timeout=soon", L"--colour=blue", L"stray", L"\"--dir=C:\\lumavox tests\\a<b\"",
  };
  std::vector<std::wstring> all(std::begin(cases), std::end(cases));
  all.push_back(L"--dir=C:\\" + std::wstring(300, L'd'));  // longer than a path can be
  for (const std::wstring& args : all) {
    const DriverRun run = RunDriver(url + args);
    EXPECT_EQ(run.exitCode, 2u) << Utils::WideToNarrow(args, 65001);
    EXPECT_EQ(run.records.empty() ? L"" : run.records.front()[0], L"error") << Utils::WideToNarrow(args, 65001);
    EXPECT_TRUE(run.events.empty());
  }
  EXPECT_TRUE(RequestLog(L"bad-arguments").empty());
}

}  // namespace
