// The pipeline's own rules, in this process, against the same server,
// package and child programs as the driver's runs: removal verdicts, the
// package held from its check to its start, the uninstaller copy.
#include "install/e2e_support.h"

using namespace e2etest;

namespace {

TEST_F(Pipeline, MissingOldUninstallerStartsTheDownloadDirectly) {
  EventRecorder recorder;
  std::wstring package;
  {
    CDownloadInstaller installer(recorder.Callback(), config_);
    installer.SetInstallJob(
        Job(PackageUrl(L"no-old", L"then=s404"), folder_, root_ + L"\\gone\\uninst.ep", root_ + L"\\gone", true));
    installer.Start();
    package = installer.PackagePath();
    ASSERT_EQ(recorder.WaitForAny({1003, 1004}, 60s), 1004);
  }
  const std::vector<int32_t> codes = recorder.Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 1001);
  EXPECT_EQ(codes.back(), 1004);
  EXPECT_TRUE(IsRunFolder(InstallPaths::ParentFolder(package))) << Utils::WideToNarrow(package, 65001);
  EXPECT_FALSE(test::Exists(InstallPaths::ParentFolder(package)));
}

// Without its protected folder the pipeline starts nothing, and says why.
TEST_F(Pipeline, NoWorkFolderMeansNoRemovalAndNoDownload) {
  const std::wstring old = root_ + L"\\uninst.ep";
  const std::wstring ran = root_ + L"\\ran.txt";
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), old.c_str(), FALSE));
  InstallEnvironment env = InstallEnvironment::System();
  env.workFolder = [] {
    Utils::CWorkFolder::Made made;
    made.problem = Utils::WorkFolderProblem::kLink;
    made.where = L"C:\\ProgramData\\~ZeltoTemp.92482B06FB471E17";
    return made;
  };
  for (const std::wstring& oldUninstaller : {old, std::wstring()}) {
    SCOPED_TRACE(oldUninstaller.empty() ? "no old version" : "an old version");
    EventRecorder recorder;
    {
      test::ChildScript script(L"cmdline:" + ran + L"\n");
      CDownloadInstaller installer(recorder.Callback(), config_, env);
      EXPECT_EQ(installer.PrepareWorkFolder().problem, Utils::WorkFolderProblem::kLink);
      installer.SetInstallJob(Job(PackageUrl(L"no-work-folder"), folder_, oldUninstaller, root_, true));
      installer.Start();
    }
    EXPECT_EQ(recorder.Events(), (std::vector<E>{{1006, 0, L"临时工作目录不可用：目录位置被一个链接占用"},
                                                 {1004, CDownloadInstaller::kWorkFolderRefused, L"workfolder"}}));
    EXPECT_FALSE(test::Exists(ran)) << "the uninstaller ran";
  }
  EXPECT_TRUE(RequestLog(L"no-work-folder").empty());
}

// The package and the old version's uninstaller copy run from the run's
// protected folder: each is started there, with TEMP and TMP naming it and
// the rest of our environment as it is; the folder is removed at the end,
// and the next run gets another one.
TEST_F(Pipeline, ThePackageAndTheUninstallerRunInTheRunFolder) {
  const std::wstring old = root_ + L"\\old\\uninst.ep";
  const std::wstring seen = root_ + L"\\uninstaller-env.txt";
  ASSERT_TRUE(Utils::CreateDirectories(root_ + L"\\old"));
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), old.c_str(), FALSE));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LUMAVOX_PASSED_ON", L"as it is"));
  std::wstring runFolder;
  {
    EventRecorder recorder;
    test::ChildScript script(L"env:" + seen + L"\nout:State=Success\\n\n");
    CDownloadInstaller installer(recorder.Callback(), config_);
    installer.SetInstallJob(Job(PackageUrl(L"run-folder"), folder_, old, root_ + L"\\old", true));
    installer.Start();
    runFolder = installer.PrepareWorkFolder().folder;
    EXPECT_EQ(InstallPaths::ParentFolder(installer.PackagePath()), runFolder);
    ASSERT_EQ(recorder.WaitForAny({2003, 2004, 1004, 5004, 5005}, 120s), 2003);
  }
  ::SetEnvironmentVariableW(L"LUMAVOX_PASSED_ON", nullptr);
  ASSERT_TRUE(IsRunFolder(runFolder)) << Utils::WideToNarrow(runFolder, 65001);
  const std::wstring uninstaller = test::ReadUtf8(seen);
  EXPECT_EQ(RecordValue(uninstaller, L"cwd"), runFolder);
  EXPECT_EQ(RecordValue(uninstaller, L"temp"), runFolder);
  EXPECT_EQ(RecordValue(uninstaller, L"tmp"), runFolder);
  EXPECT_EQ(RecordValue(uninstaller, L"passed"), L"as it is");
  EXPECT_EQ(RecordValue(uninstaller, L"program"), runFolder + L"\\lumavoxapp_un_asa.exe");
  const std::wstring package = test::ReadUtf8(folder_ + L"\\__Package_lumavoxapp.exe.cmdline");
  EXPECT_EQ(SplitProgram(FirstLine(package)).first, runFolder + L"\\__Package_lumavoxapp.exe");
  EXPECT_EQ(RecordValue(package, L"cwd"), runFolder);
  EXPECT_EQ(RecordValue(package, L"temp"), runFolder);
  EXPECT_EQ(RecordValue(package, L"tmp"), runFolder);
  EXPECT_FALSE(test::Exists(runFolder));

  // Another run, another folder.
  CDownloadInstaller next([](int32_t, double, const std::wstring&) {}, config_);
  const std::wstring nextFolder = next.PrepareWorkFolder().folder;
  EXPECT_TRUE(IsRunFolder(nextFolder));
  EXPECT_NE(nextFolder, runFolder);
}

// The registry record is the user's to write: it runs an uninstaller
// elevated only from inside the installed folder it records, judged by the
// paths the system resolves (links, "..", letter case), not by the strings.
TEST_F(Pipeline, TheRecordRunsOnlyAnUninstallerInsideTheRecordedFolder) {
  const std::wstring links = test::BuildPath(L"tests/install/links");
  const std::wstring temp = Env(L"TEMP") + L"\\lumavox-planted";
  const std::wstring appData = Env(L"APPDATA") + L"\\lumavox-planted";
  const std::wstring installed = folder_;
  const wchar_t kOutside[] = L"卸载程序未运行：卸载程序不在安装目录中";
  const wchar_t kNoFolder[] = L"卸载程序未运行：没有记录安装目录";
  const struct {
    const char* name;
    std::wstring uninstaller;  // UnInstallEp, where the program is planted
    std::wstring recorded;     // InstallPath
    const wchar_t* refusal;    // nullptr: it runs
  } cases[] = {
      {"in the installed folder", installed + L"\\uninst.ep", installed, nullptr},
      {"in a folder below it", installed + L"\\bin\\uninst.ep", installed, nullptr},
      {"letter case differs", installed + L"\\uninst.ep", root_ + L"\\LUMAVOX APPS\\LUMAVOXAPP", nullptr},
      {"under TEMP", temp + L"\\uninst.ep", installed, kOutside},
      {"under APPDATA", appData + L"\\uninst.ep", installed, kOutside},
      {"no InstallPath", installed + L"\\uninst.ep", L"", kNoFolder},
      {"beside the folder", root_ + L"\\Lumavox Apps\\uninst.ep", installed, kOutside},
      {"a longer name with the same start", installed + L"2\\uninst.ep", installed, kOutside},
      {"out again through ..", installed + L"\\..\\evil\\uninst.ep", installed, kOutside},
      {"InstallPath is the file itself", installed + L"\\uninst.ep", installed + L"\\uninst.ep", kOutside},
      // links\installed\link is a link to links\outside.
      {"out through a link", links + L"\\installed\\link\\uninst.ep", links + L"\\installed", kOutside},
      {"in through a link", links + L"\\outside\\uninst.ep", links + L"\\installed\\link", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring id = L"record" + std::to_wstring(n++);
    ASSERT_TRUE(Utils::CreateDirectories(InstallPaths::ParentFolder(c.uninstaller)));
    ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), c.uninstaller.c_str(), FALSE));
    const std::wstring ran = root_ + L"\\" + id + L".txt";
    EventRecorder recorder;
    {
      // One that runs fails (5005): no download needed to tell.
      test::ChildScript script(L"cmdline:" + ran + L"\nexit:4\n");
      CDownloadInstaller installer(recorder.Callback(), config_);
      installer.SetInstallJob(Job(PackageUrl(id), folder_, c.uninstaller, c.recorded, true));
      installer.Start();
      recorder.WaitForAny({1003, 1004, 5004, 5005}, 60s);
    }
    if (c.refusal) {
      EXPECT_EQ(recorder.Events(), (std::vector<E>{{5004, 2, c.refusal}}));
      EXPECT_FALSE(test::Exists(ran)) << "the uninstaller ran";
    } else {
      EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{5002, 5005}));
      EXPECT_TRUE(test::Exists(ran)) << "the uninstaller did not run";
    }
    ::DeleteFileW(c.uninstaller.c_str());
  }
}

TEST_F(Pipeline, OnlyTheFirstVerdictOfARemovalDecides) {
  const std::wstring old = root_ + L"\\uninst.ep";
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), old.c_str(), FALSE));
  EventRecorder recorder;
  {
    test::ChildScript script(
        L"out:Error=in use\\n\nsleep:200\nout:State=Success\\n\nsleep:200\nout:State=Success\\n\n");
    CDownloadInstaller installer(recorder.Callback(), config_);
    installer.SetInstallJob(Job(PackageUrl(L"late-success"), folder_, old, root_, true));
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
    CDownloadInstaller installer(recorder.Callback(), config_);
    installer.SetInstallJob(Job(PackageUrl(L"early-success", L"then=s404"), folder_, old, root_, true));
    installer.Start();
    ASSERT_EQ(recorder.WaitForAny({1003, 1004, 5004, 5005}, 60s), 1004);
  }
  EXPECT_FALSE(uninstallerEndedAtDownload);
  const std::vector<int32_t> codes = recorder.Codes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 3), (std::vector<int32_t>{5002, 5003, 1001}));
}

TEST_F(Pipeline, SuccessWhileThePackageStillRunsThenThePackageFileGoes) {
  config_.InstCmd = L"-linger=1500";
  EventRecorder recorder;
  bool packageEndedAtSuccess = true;
  const std::wstring record = folder_ + L"\\__Package_lumavoxapp.exe.cmdline";
  recorder.SetHook([&](const E& e) {
    if (e.code == 2003) packageEndedAtSuccess = test::ReadUtf8(record).find(L"finished=") != std::wstring::npos;
  });
  std::wstring package;
  {
    CDownloadInstaller installer(recorder.Callback(), config_);
    installer.SetInstallJob(Job(PackageUrl(L"linger"), folder_));
    installer.Start();
    package = installer.PackagePath();
    ASSERT_EQ(recorder.WaitForAny({2003, 2004, 1004}, 120s), 2003);
    // Destroying the pipeline waits for the package to end.
  }
  EXPECT_FALSE(packageEndedAtSuccess);
  EXPECT_EQ(recorder.Events().back(), (E{2003, 0, L""}));
  EXPECT_FALSE(test::Exists(package));
  EXPECT_FALSE(test::Exists(InstallPaths::ParentFolder(package)));
}

// Runs the test child's tamper command on path in a process of its own: the
// exit code has a bit for each change of the file that worked.
DWORD TamperFromOtherProcess(const std::wstring& path) {
  Utils::Process p;
  p.Launch(L"\"" + test::ChildPath() + L"\" \"tamper:" + path + L"\"", Utils::SystemFolder());
  ::WaitForSingleObject(p.ProcessHandle(), 20000);
  return p.ExitCode();
}

TEST_F(Pipeline, NobodyChangesThePackageBetweenItsCheckAndItsStart) {
  struct Case {
    int32_t downloadType;
    std::vector<std::wstring> parts;  // tried at the first progress event
  };
  const Case cases[] = {
      {1, {L".part"}}, {3, {L"_0"}}, {2, {}},  // the system service writes the file by its own means
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.downloadType);
    test::RemoveTree(folder_);
    config_.DownloadType = c.downloadType;
    const std::wstring id = L"held-" + std::to_wstring(c.downloadType);
    std::mutex mutex;
    std::vector<std::pair<std::wstring, DWORD>> tampered;  // path, what worked
    bool partsTried = false;
    EventRecorder recorder;
    {
      CDownloadInstaller installer(recorder.Callback(), config_);
      // The package goes where the run folder is, made before the start;
      // its parts into the downloads folder beside it, kept between runs.
      const std::wstring run = installer.PrepareWorkFolder().folder;
      const std::wstring package = run + L"\\__Package_lumavoxapp.exe";
      const std::wstring parts =
          run.substr(0, run.find_last_of(L'\\')) + L"\\lumavoxapp.downloads\\__Package_lumavoxapp.exe";
      recorder.SetHook([&](const E& e) {
        std::vector<std::wstring> paths;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (e.code == 1002 && !partsTried) {
            partsTried = true;
            for (const std::wstring& part : c.parts) paths.push_back(parts + part);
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
      installer.SetInstallJob(Job(PackageUrl(id, L"rate=600000"), folder_));
      installer.Start();
      EXPECT_EQ(installer.PackagePath(), package);
      ASSERT_EQ(recorder.WaitForAny({2003, 2004, 1004}, 120s), 2003);
      recorder.SetHook(nullptr);
    }
    config_.DownloadType = 1;
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(tampered.size(), c.parts.size() + 1);
    for (const auto& t : tampered) EXPECT_EQ(t.second, 0u) << Utils::WideToNarrow(t.first, 65001);
    // What ran is the package that was checked: it installed the product.
    EXPECT_TRUE(test::Exists(folder_ + L"\\lumavoxapp.exe"));
  }
}

// Whatever lies where the copy goes and cannot be taken away first is never
// run in the copy's place (the run folder is new to every run; the copy
// holds to the rule all the same).
TEST_F(Pipeline, AStaleUninstallerCopyThatCannotBeReplacedIsNoCopy) {
  const std::wstring old = root_ + L"\\uninst.ep";
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), old.c_str(), FALSE));
  const std::wstring temp = root_ + L"\\private";
  const std::wstring copy = temp + L"\\lumavoxapp_un_asa.exe";
  enum class Plant { kReadOnly, kHeldOpen };
  for (Plant plant : {Plant::kReadOnly, Plant::kHeldOpen}) {
    SCOPED_TRACE(plant == Plant::kReadOnly ? "read-only" : "held open");
    test::RemoveTree(temp);
    ASSERT_TRUE(::CreateDirectoryW(temp.c_str(), nullptr));
    test::WriteBytes(copy, "somebody's program");
    Utils::Process holder;
    if (plant == Plant::kReadOnly) {
      ASSERT_TRUE(::SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_READONLY));
    } else {
      holder.Launch(L"\"" + test::ChildPath() + L"\" \"hold:" + copy + L"\" out:held sleep:8000",
                    Utils::SystemFolder());
      ASSERT_TRUE(test::WaitForOutput(holder.Output(), "held"));
    }
    {
      const auto source = Utils::HeldFile::OpenForReading(old);
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(CDownloadInstaller::CopyUninstaller(*source, copy), nullptr);
    }
    if (holder.ProcessHandle()) ::TerminateProcess(holder.ProcessHandle(), 0);
    ::WaitForSingleObject(holder.ProcessHandle(), 5000);
    ::SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(test::ReadUtf8(copy), L"somebody's program");
  }
}

TEST_F(Pipeline, LaterAttemptsDeleteThePackageWhereItWasDownloaded) {
  // The downloader keeps the target of the first attempt; a second attempt
  // into another folder installs from there and must clean up there.
  const std::wstring first = root_ + L"\\first";
  const std::wstring second = root_ + L"\\second";
  EventRecorder recorder;
  CDownloadInstaller installer(recorder.Callback(), config_);

  config_.InstCmd = L"-result=fail";
  installer.SetInstallJob(Job(PackageUrl(L"two-folders"), first));
  installer.Start();
  ASSERT_EQ(recorder.WaitForAny({2003, 2004, 1004}, 120s), 2004);
  // Deleted once the failed package has ended.
  const std::wstring leftover = installer.PackagePath();
  EXPECT_TRUE(IsRunFolder(InstallPaths::ParentFolder(leftover))) << Utils::WideToNarrow(leftover, 65001);
  for (int i = 0; i < 200 && test::Exists(leftover); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(test::Exists(leftover));
  config_.InstCmd.clear();
  recorder.Clear();

  // The second attempt downloads into the same run folder and installs
  // into its own folder.
  installer.SetInstallJob(Job(PackageUrl(L"two-folders"), second));
  installer.Start();
  ASSERT_EQ(recorder.WaitForAny({2003, 2004, 1004}, 120s), 2003);
  EXPECT_EQ(installer.PackagePath(), leftover);
  for (int i = 0; i < 200 && test::Exists(leftover); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(test::Exists(leftover));
  EXPECT_FALSE(test::Exists(first + L"\\__Package_lumavoxapp.exe"));
  EXPECT_FALSE(test::Exists(second + L"\\__Package_lumavoxapp.exe"));
  EXPECT_TRUE(test::Exists(second + L"\\lumavoxapp.exe"));
}

// ---------------------------------------------------------------------------
// The next downloader after one that failed for good

const wchar_t kSegmentedFellBack[] = L"mtcurl下载失败，改用curl下载";
const wchar_t kSingleFellBack[] = L"curl下载失败，改用URLDownloadToFile下载";

class Fallback : public Pipeline {
 protected:
  void TearDown() override {
    config_.DownloadType = 1;
    config_.DownloadFallback = true;
    Pipeline::TearDown();
  }
};

size_t CountOf(const std::vector<E>& events, int32_t code) {
  return static_cast<size_t>(
      std::count_if(events.begin(), events.end(), [code](const E& e) { return e.code == code; }));
}

std::vector<std::wstring> NoticeTexts(const std::vector<E>& events) {
  std::vector<std::wstring> texts;
  for (const E& e : events)
    if (e.code == 1006) texts.push_back(e.text);
  return texts;
}

TEST_F(Fallback, ServerRefusingRangesInstallsThroughTheSingleConnectionDownloader) {
  config_.DownloadType = 3;
  EventRecorder recorder;
  std::wstring package;
  {
    CDownloadInstaller installer(recorder.Callback(), config_);
    // Above 20 MiB, so that the segmented downloader asks for two ranges.
    installer.SetInstallJob(
        Job(L"http://127.0.0.1:" + Port() + L"/dl/file=large,id=no-ranges,then=full/software/206", folder_));
    installer.Start();
    package = installer.PackagePath();
    ASSERT_EQ(recorder.WaitForAny({2003, 2004, 1004}, 120s), 2003);
  }
  const std::vector<E> events = recorder.Events();
  EXPECT_EQ(CountOf(events, 1004), 0u);
  EXPECT_EQ(NoticeTexts(events), std::vector<std::wstring>{kSegmentedFellBack});
  // The window hears the start of its attempt and of each restart it is
  // told of, never the start of the downloader fallen back to.
  EXPECT_EQ(CountOf(events, 1001), 1 + CountOf(events, 1005));
  const auto notice = std::find_if(events.begin(), events.end(), [](const E& e) { return e.code == 1006; });
  const auto done = std::find_if(events.begin(), events.end(), [](const E& e) { return e.code == 1003; });
  ASSERT_NE(done, events.end());
  EXPECT_LT(notice, done);
  EXPECT_EQ(*done, (E{1003, 0, L"LibCurl"}));
  EXPECT_TRUE(test::Exists(folder_ + L"\\lumavoxapp.exe"));
  EXPECT_FALSE(test::Exists(package));
  EXPECT_FALSE(test::Exists(InstallPaths::ParentFolder(package)));
  // The second range was answered with the whole body.
  const std::vector<std::string> log = RequestLog(L"no-ranges");
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.find(" GET ") != std::string::npos &&
                                   line.find("bytes=") != std::string::npos &&
                                   line.find("bytes=0-") == std::string::npos &&
                                   line.find(" full") != std::string::npos;
                          }))
      << log.size() << " requests";
}

TEST_F(Fallback, TheSystemServiceStandingInForCurlChecksTheDigest) {
  // Six refused transfers spend the curl downloader's budget; the system
  // service's request is the seventh.
  const struct {
    const wchar_t* id;
    const wchar_t* opts;
    bool installed;
  } cases[] = {
      {L"service-good-digest", L"get=s500x6", true},
      {L"service-wrong-digest", L"get=s500x6,digest=wrong", false},
      {L"service-corrupted", L"get=s500x6+flip100000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id);
    config_.DownloadType = 1;
    const std::wstring folder = root_ + L"\\" + c.id;
    EventRecorder recorder;
    std::wstring package;
    {
      CDownloadInstaller installer(recorder.Callback(), config_);
      installer.SetInstallJob(Job(PackageUrl(c.id, c.opts), folder));
      installer.Start();
      package = installer.PackagePath();
      ASSERT_NE(recorder.WaitForAny({2003, 2004, 1004}, 120s), 0);
    }
    const std::vector<E> events = recorder.Events();
    EXPECT_EQ(CountOf(events, 2003), c.installed ? 1u : 0u);
    EXPECT_EQ(test::Exists(folder + L"\\lumavoxapp.exe"), c.installed);
    EXPECT_FALSE(test::Exists(package));
    if (c.installed) {
      EXPECT_EQ(NoticeTexts(events), std::vector<std::wstring>{kSingleFellBack});
    } else {
      EXPECT_EQ(NoticeTexts(events), (std::vector<std::wstring>{kSingleFellBack, L"URLDownloadToFile文件md5校验失败"}));
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), (E{1004, 0, L"URLDownloadToFile"}));
    }
  }
}

TEST_F(Fallback, ServerDownEndsInOneFailureAfterEachDownloaderTriedOnce) {
  struct Case {
    int32_t type;
    bool fallback;
    std::vector<int32_t> codes;  // of each attempt the window starts
    std::vector<std::wstring> notices;
    std::wstring lastSource;
  };
  const Case cases[] = {
      {3, true, {1001, 1006, 1006, 1004}, {kSegmentedFellBack, kSingleFellBack}, L"URLDownloadToFile"},
      {1, true, {1001, 1006, 1004}, {kSingleFellBack}, L"URLDownloadToFile"},
      {2, true, {1001, 1004}, {}, L"URLDownloadToFile"},
      {3, false, {1001, 1004}, {}, L"LibCurl"},
      {1, false, {1001, 1004}, {}, L"LibCurl"},
  };
  // Nothing listens on port 1 of the loopback address.
  const std::wstring down = L"http://127.0.0.1:1/software/206";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << (c.fallback ? " with fallback" : " without"));
    config_.DownloadType = c.type;
    config_.DownloadFallback = c.fallback;
    EventRecorder recorder;
    CDownloadInstaller installer(recorder.Callback(), config_);
    installer.SetInstallJob(Job(down, folder_));
    // The window's second attempt after the prompt goes through the same
    // downloaders again and ends as well.
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt);
      recorder.Clear();
      installer.Start();
      ASSERT_EQ(recorder.WaitForAny({1003, 1004}, 120s), 1004);
      std::this_thread::sleep_for(300ms);  // nothing may follow the failure
      const std::vector<E> events = recorder.Events();
      EXPECT_EQ(recorder.Codes(), c.codes);
      EXPECT_EQ(NoticeTexts(events), c.notices);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().text, c.lastSource);
      EXPECT_FALSE(test::Exists(installer.PackagePath()));
    }
  }
}

}  // namespace
