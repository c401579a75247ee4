// The pipeline's own rules, in this process, against the same server,
// package and child programs as the driver's runs: removal verdicts, the
// package held from its check to its start, the uninstaller copy.
#include "install/e2e_support.h"

using namespace e2etest;

namespace {

TEST_F(Pipeline, MissingOldUninstallerStartsTheDownloadDirectly) {
  EventRecorder recorder;
  {
    CDownloadInstaller installer(recorder.Callback(), L"", L"", L"", true, true, true);
    installer.SetParams(PackageUrl(L"no-old", L"then=s404"), root_ + L"\\gone\\uninst.ep", folder_, true, true, false,
                        false);
    installer.Start();
    ASSERT_EQ(recorder.WaitForAny({1003, 1004}, 60s), 1004);
  }
  const std::vector<int32_t> codes = recorder.Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 1001);
  EXPECT_EQ(codes.back(), 1004);
  EXPECT_FALSE(test::Exists(folder_ + L"\\__Package_lumavoxapp.exe"));
}

TEST_F(Pipeline, NoTemporaryFolderMeansNoRemovalAndNoDownload) {
  const std::wstring old = root_ + L"\\uninst.ep";
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), old.c_str(), FALSE));
  InstallEnvironment env = InstallEnvironment::System();
  env.tempDir = [] { return std::wstring(); };
  EventRecorder recorder;
  {
    CDownloadInstaller installer(recorder.Callback(), L"", L"", L"", true, true, true, env);
    installer.SetParams(PackageUrl(L"no-temp"), old, folder_, true, true, false, false);
    installer.Start();
  }
  EXPECT_EQ(recorder.Events(), (std::vector<E>{{5004, 1, L"可执行卸载文件不存在"}}));
  EXPECT_TRUE(RequestLog(L"no-temp").empty());
}

TEST_F(Pipeline, OnlyTheFirstVerdictOfARemovalDecides) {
  const std::wstring old = root_ + L"\\uninst.ep";
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), old.c_str(), FALSE));
  EventRecorder recorder;
  {
    test::ChildScript script(
        L"out:Error=in use\\n\nsleep:200\nout:State=Success\\n\nsleep:200\nout:State=Success\\n\n");
    CDownloadInstaller installer(recorder.Callback(), L"", L"", L"", true, true, true);
    installer.SetParams(PackageUrl(L"late-success"), old, folder_, true, true, false, false);
    installer.Start();
  }
  // The window went back at 5005; the later successes start nothing.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{5002, 5005, 5003, 5003}));
  EXPECT_TRUE(RequestLog(L"late-success").empty());
}

TEST_F(Pipeline, DownloadStartsWhileASuccessfulUninstallerStillRuns) {
  const std::wstring old = root_ + L"\\uninst.ep";
  const std::wstring ended = root_ + L"\\uninstaller-ended.txt";
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), old.c_str(), FALSE));
  EventRecorder recorder;
  bool uninstallerEndedAtDownload = true;
  recorder.SetHook([&](const E& e) {
    if (e.code == 1001) uninstallerEndedAtDownload = test::Exists(ended);
  });
  {
    test::ChildScript script(L"out:State=Success\\n\nsleep:2000\ncmdline:" + ended + L"\n");
    CDownloadInstaller installer(recorder.Callback(), L"", L"", L"", true, true, true);
    installer.SetParams(PackageUrl(L"early-success", L"then=s404"), old, folder_, true, true, false, false);
    installer.Start();
    ASSERT_EQ(recorder.WaitForAny({1003, 1004, 5004, 5005}, 60s), 1004);
  }
  EXPECT_FALSE(uninstallerEndedAtDownload);
  const std::vector<int32_t> codes = recorder.Codes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 3), (std::vector<int32_t>{5002, 5003, 1001}));
}

TEST_F(Pipeline, SuccessWhileThePackageStillRunsThenThePackageFileGoes) {
  g_InstallConfig.InstCmd = L"-linger=1500";
  EventRecorder recorder;
  bool packageEndedAtSuccess = true;
  const std::wstring record = folder_ + L"\\__Package_lumavoxapp.exe.cmdline";
  recorder.SetHook([&](const E& e) {
    if (e.code == 2003) packageEndedAtSuccess = test::ReadUtf8(record).find(L"finished=") != std::wstring::npos;
  });
  {
    CDownloadInstaller installer(recorder.Callback(), L"", L"", L"", true, true, true);
    installer.SetParams(PackageUrl(L"linger"), L"", folder_, false, false, false, false);
    installer.Start();
    ASSERT_EQ(recorder.WaitForAny({2003, 2004, 1004}, 120s), 2003);
    // Destroying the pipeline waits for the package to end.
  }
  EXPECT_FALSE(packageEndedAtSuccess);
  EXPECT_EQ(recorder.Events().back(), (E{2003, 0, L""}));
  EXPECT_FALSE(test::Exists(folder_ + L"\\__Package_lumavoxapp.exe"));
}

// Runs the test child's tamper command on path in a process of its own: the
// exit code has a bit for each change of the file that worked.
DWORD TamperFromOtherProcess(const std::wstring& path) {
  Utils::Process p;
  p.Launch(L"\"" + test::ChildPath() + L"\" \"tamper:" + path + L"\"");
  ::WaitForSingleObject(p.ProcessHandle(), 20000);
  return p.ExitCode();
}

TEST_F(Pipeline, NobodyChangesThePackageBetweenItsCheckAndItsStart) {
  struct Case {
    int32_t downloadType;
    std::vector<std::wstring> parts;  // tried at the first progress event
  };
  const std::wstring package = folder_ + L"\\__Package_lumavoxapp.exe";
  const Case cases[] = {
      {1, {package + L".part"}},
      {3, {package + L"_0"}},
      {2, {}},  // the system service writes the file by its own means
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.downloadType);
    test::RemoveTree(folder_);
    g_InstallConfig.DownloadType = c.downloadType;
    const std::wstring id = L"held-" + std::to_wstring(c.downloadType);
    std::mutex mutex;
    std::vector<std::pair<std::wstring, DWORD>> tampered;  // path, what worked
    bool partsTried = false;
    EventRecorder recorder;
    recorder.SetHook([&](const E& e) {
      std::vector<std::wstring> paths;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (e.code == 1002 && !partsTried) {
          partsTried = true;
          paths = c.parts;
        }
      }
      // 1003 reaches the window before the pipeline starts the package.
      if (e.code == 1003) paths = {package};
      for (const std::wstring& path : paths) {
        const DWORD worked = TamperFromOtherProcess(path);
        std::lock_guard<std::mutex> lock(mutex);
        tampered.push_back({path, worked});
      }
    });
    {
      CDownloadInstaller installer(recorder.Callback(), L"", L"", L"", true, true, true);
      installer.SetParams(PackageUrl(id, L"rate=600000"), L"", folder_, false, false, false, false);
      installer.Start();
      ASSERT_EQ(recorder.WaitForAny({2003, 2004, 1004}, 120s), 2003);
    }
    g_InstallConfig.DownloadType = 1;
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(tampered.size(), c.parts.size() + 1);
    for (const auto& t : tampered) EXPECT_EQ(t.second, 0u) << Utils::WideToNarrow(t.first, 65001);
    // What ran is the package that was checked: it installed the product.
    EXPECT_TRUE(test::Exists(folder_ + L"\\lumavoxapp.exe"));
  }
}

TEST_F(Pipeline, AStaleUninstallerCopyThatCannotBeReplacedNeverRuns) {
  const std::wstring old = root_ + L"\\uninst.ep";
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), old.c_str(), FALSE));
  const std::wstring temp = root_ + L"\\private\\";
  const std::wstring copy = temp + L"lumavoxapp_un_asa.exe";
  const std::wstring ran = root_ + L"\\ran.txt";
  InstallEnvironment env = InstallEnvironment::System();
  env.tempDir = [temp] { return temp; };
  enum class Plant { kReadOnly, kHeldOpen };
  for (Plant plant : {Plant::kReadOnly, Plant::kHeldOpen}) {
    SCOPED_TRACE(plant == Plant::kReadOnly ? "read-only" : "held open");
    test::RemoveTree(temp);
    ::DeleteFileW(ran.c_str());
    ASSERT_TRUE(::CreateDirectoryW(temp.c_str(), nullptr));
    // Somebody's program where the copy goes: it would write the marker.
    ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), copy.c_str(), FALSE));
    Utils::Process holder;
    if (plant == Plant::kReadOnly) {
      ASSERT_TRUE(::SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_READONLY));
    } else {
      holder.Launch(L"\"" + test::ChildPath() + L"\" \"hold:" + copy + L"\" sleep:8000");
      std::this_thread::sleep_for(500ms);
    }
    EventRecorder recorder;
    {
      test::ChildScript script(L"cmdline:" + ran + L"\n");
      CDownloadInstaller installer(recorder.Callback(), L"", L"", L"", true, true, true, env);
      installer.SetParams(PackageUrl(L"stale-copy"), old, folder_, true, true, false, false);
      installer.Start();
    }
    if (holder.ProcessHandle()) ::TerminateProcess(holder.ProcessHandle(), 0);
    EXPECT_EQ(recorder.Events(), (std::vector<E>{{5004, 1, L"可执行卸载文件不存在"}}));
    EXPECT_FALSE(test::Exists(ran)) << "the stale copy was started";
    EXPECT_TRUE(RequestLog(L"stale-copy").empty());
    ::SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(Pipeline, LaterAttemptsDeleteThePackageWhereItWasDownloaded) {
  // The downloader keeps the target of the first attempt; a second attempt
  // into another folder installs from there and must clean up there.
  const std::wstring first = root_ + L"\\first";
  const std::wstring second = root_ + L"\\second";
  EventRecorder recorder;
  CDownloadInstaller installer(recorder.Callback(), L"", L"", L"", true, true, true);

  g_InstallConfig.InstCmd = L"-result=fail";
  installer.SetParams(PackageUrl(L"two-folders"), L"", first, false, false, false, false);
  installer.Start();
  ASSERT_EQ(recorder.WaitForAny({2003, 2004, 1004}, 120s), 2004);
  // Deleted once the failed package has ended.
  const std::wstring leftover = first + L"\\__Package_lumavoxapp.exe";
  for (int i = 0; i < 200 && test::Exists(leftover); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(test::Exists(leftover));
  g_InstallConfig.InstCmd.clear();
  recorder.Clear();

  installer.SetParams(PackageUrl(L"two-folders"), L"", second, false, false, false, false);
  installer.Start();
  ASSERT_EQ(recorder.WaitForAny({2003, 2004, 1004}, 120s), 2003);
  EXPECT_EQ(installer.PackagePath(), second + L"\\__Package_lumavoxapp.exe");
  for (int i = 0; i < 200 && test::Exists(leftover); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(test::Exists(leftover));
  EXPECT_TRUE(test::Exists(second + L"\\lumavoxapp.exe"));
}

}  // namespace
