// The package runner and the uninstall runner with real child programs:
// their command lines, their reading loops and how they decide the outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "install/event_recorder.h"
#include "install/install_event_message.h"
#include "install/package_installer.h"
#include "install/test_support.h"
#include "install/uninstaller.h"
#include "utils/held_file.h"
#include "utils/text.h"

namespace {

using E = RecordedEvent;
using namespace std::chrono_literals;

// These failure texts come with outcome 2004 or 5005 when the child reports failure or ends with a
// failure exit code without a verdict.
const std::wstring kInstallFailed = L"安装包安装失败";
const std::wstring kUninstallFailed = L"安装包卸载失败";

// Joins the steps with real newlines, one step per line for the test child. A "\\n" inside a step
// stays a backslash and an n, for the child to read.
std::wstring Script(std::initializer_list<std::wstring> lines) {
  std::wstring s;
  for (const std::wstring& l : lines) s += l + L"\n";
  return s;
}

// ---------------------------------------------------------------------------
// Command lines

struct PackageCommandCase {
  const char* name;
  std::wstring installDir;
  bool userIsAdmin, processIsAdmin, desktop, quickLaunch;
  std::wstring instCmd;
  std::wstring expected;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const PackageCommandCase& c, std::ostream* os) { *os << c.name; }

class PackageCommandLine : public ::testing::TestWithParam<PackageCommandCase> {};

// The order is: the quoted package path, /S -console=show -version=1.0.0, -adminact from the
// user's rights, -authorizationact from the process's, -dsc and -ssc from the shortcuts, then the
// extra arguments. When a folder is set, -instdir="<folder>" follows, with an unquoted /D=<folder>
// last.
TEST_P(PackageCommandLine, IsComposedInOrder) {
  const PackageCommandCase& c = GetParam();
  // Events are discarded; only the composed string is checked. The second argument is the package
  // path already quoted.
  CPackageInstaller runner([](int32_t, double, const std::wstring&) {},
                           L"\"" + c.installDir + L"\\__Package_lumavoxapp.exe\"");
  InstallJob job;
  job.installDir = c.installDir;
  job.desktopShortcut = c.desktop;
  job.quickLaunchShortcut = c.quickLaunch;
  job.userIsAdmin = c.userIsAdmin;
  job.processIsAdmin = c.processIsAdmin;
  runner.SetInstallJob(job, c.instCmd);
  EXPECT_EQ(runner.BuildCommandLine(), c.expected);
}

// no_folder still builds the package path from the empty folder, and it drops both -instdir and
// /D. folder_with_blanks shows /D= stays unquoted even with blanks, which is why it must come
// last.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageCommandLine,
    ::testing::Values(
        PackageCommandCase{"example", L"D:\\Apps\\lumavoxapp", true, true, true, true, L"",
                           L"\"D:\\Apps\\lumavoxapp\\__Package_lumavoxapp.exe\" /S -console=show -version=1.0.0"
                           L" -adminact=true -authorizationact=true -dsc=true -ssc=true"
                           L" -instdir=\"D:\\Apps\\lumavoxapp\" /D=D:\\Apps\\lumavoxapp"},
        PackageCommandCase{"extra_arguments_and_false_options", L"D:\\A", false, true, false, true, L"-foo",
                           L"\"D:\\A\\__Package_lumavoxapp.exe\" /S -console=show -version=1.0.0"
                           L" -adminact=false -authorizationact=true -dsc=false -ssc=true -foo"
                           L" -instdir=\"D:\\A\" /D=D:\\A"},
        PackageCommandCase{"no_folder", L"", true, false, true, false, L"",
                           L"\"\\__Package_lumavoxapp.exe\" /S -console=show -version=1.0.0"
                           L" -adminact=true -authorizationact=false -dsc=true -ssc=false"},
        PackageCommandCase{
            "folder_with_blanks", L"C:\\Program Files (x86)\\lumavoxapp", false, false, true, true, L"",
            L"\"C:\\Program Files (x86)\\lumavoxapp\\__Package_lumavoxapp.exe\" /S -console=show"
            L" -version=1.0.0 -adminact=false -authorizationact=false -dsc=true -ssc=true"
            L" -instdir=\"C:\\Program Files (x86)\\lumavoxapp\" /D=C:\\Program Files (x86)\\lumavoxapp"}),
    [](const ::testing::TestParamInfo<PackageCommandCase>& tested) { return std::string(tested.param.name); });

// The rights are captured by value, so the callbacks stay valid after this returns; everything
// else keeps the system's answers.
InstallEnvironment Rights(bool userIsAdmin, bool processIsAdmin) {
  InstallEnvironment env = InstallEnvironment::System();
  env.userIsAdmin = [=] { return userIsAdmin; };
  env.processIsAdmin = [=] { return processIsAdmin; };
  return env;
}

// The uninstaller path is quoted, the two rights follow adminact then authorizationact, and _?=
// takes the folder unquoted as the last argument, blanks and all.
TEST(UninstallCommandLine, QuotesTheProgramAndEndsWithTheUnquotedFolder) {
  struct Case {
    bool user, process;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {true, true,
       L"\"C:\\Users\\J Doe\\Temp\\lumavoxapp_un_asa.exe\" /S -adminact=true -authorizationact=true -console=show"
       L" _?=D:\\My Apps\\X"},
      {false, true,
       L"\"C:\\Users\\J Doe\\Temp\\lumavoxapp_un_asa.exe\" /S -adminact=false -authorizationact=true -console=show"
       L" _?=D:\\My Apps\\X"},
      {true, false,
       L"\"C:\\Users\\J Doe\\Temp\\lumavoxapp_un_asa.exe\" /S -adminact=true -authorizationact=false -console=show"
       L" _?=D:\\My Apps\\X"},
  };
  for (const Case& c : cases) {
    CUnInstaller runner([](int32_t, double, const std::wstring&) {}, L"C:\\Users\\J Doe\\Temp\\lumavoxapp_un_asa.exe",
                        L"D:\\My Apps\\X", Utils::PublisherPolicy(), Rights(c.user, c.process));
    EXPECT_EQ(runner.BuildCommandLine(), c.expected);
  }
}

// ---------------------------------------------------------------------------
// The package runner with the test child as package

// Runs the package runner once with the script and waits for its run to end.
class PackageRun {
 public:
  // Members are built in declaration order. recorder_ exists before runner_ takes its callback,
  // and packageArg_ copies the argument before runner_ moves it away, so reordering the fields
  // would hand runner_ an empty recorder or leave packageArg_ empty.
  explicit PackageRun(std::wstring packageArg = L"\"" + test::ChildPath() + L"\"", std::wstring installDir = L"",
                      std::wstring extraArguments = L"")
      : packageArg_(packageArg), runner_(recorder_.Callback(), std::move(packageArg)) {
    InstallJob job;
    job.installDir = installDir;
    job.userIsAdmin = false;
    // The extra arguments are appended to the package's command line; userIsAdmin is fixed to
    // false for these runs.
    runner_.SetInstallJob(job, std::move(extraArguments));
  }

  // Strips the surrounding quotes to open the package file and hands that held file to Start. The
  // completion callback counts ended runs under the mutex and wakes any waiter.
  void Start() {
    std::wstring path = packageArg_;
    if (path.size() >= 2 && path.front() == L'"') path = path.substr(1, path.size() - 2);
    runner_.Start(Utils::HeldFile::OpenForReading(path), [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
      done_.notify_all();
    });
  }

  // The count is read before starting, so the wait needs this run's end and not an earlier one.
  // The ChildScript stays alive until the run has ended, and the wait gives up after 60 seconds.
  void Run(const std::wstring& script) {
    const int before = Finished();
    test::ChildScript env(script);
    Start();
    ASSERT_TRUE(WaitFinished(before + 1, 60s)) << "the run did not end";
  }

  // The predicate form also returns at once when the run already ended before the wait began.
  bool WaitFinished(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, timeout, [&] { return finished_ >= count; });
  }
  int Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }

  EventRecorder& Recorder() { return recorder_; }
  CPackageInstaller& Runner() { return runner_; }

 private:
  EventRecorder recorder_;
  std::mutex mutex_;
  std::condition_variable done_;
  int finished_ = 0;
  std::wstring packageArg_;
  // Declared after packageArg_ and recorder_, which its construction uses.
  CPackageInstaller runner_;
};

struct RunCase {
  const char* name;
  std::wstring script;
  std::vector<E> events;  // after 2001 and 2002 (0)
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// Puts head before tail, so the expected lists name only the child's own events.
std::vector<E> Prefixed(const std::vector<E>& tail, std::initializer_list<E> head) {
  std::vector<E> all(head);
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

class PackageRunTable : public ::testing::TestWithParam<RunCase> {};

// Each run raises 2001 and 2002 at 0 before anything the child prints.
TEST_P(PackageRunTable, RaisesTheChildsEventsAndOneOutcome) {
  const RunCase& c = GetParam();
  PackageRun run;
  run.Run(c.script);
  EXPECT_EQ(run.Recorder().Events(), Prefixed(c.events, {{2001, 0, L""}, {2002, 0, L""}}));
}

// Decoding these bytes with code page 0, the system's ANSI page, gives what a Message line reads
// as when it shares a chunk with the Encode line that names UTF-8.
const std::string kUtf8Hello = "\xe4\xbd\xa0\xe5\xa5\xbd";  // 你好

// Outcomes: 2003 with 1 on exit 0 without a verdict and with 0 after State=Success. 2004 with 0
// after State=Fail, with the exit code on a failing exit, and with 1000 and the text after Error=.
// Message lines raise 3009 with their text, and nothing is raised after a verdict.
INSTANTIATE_TEST_SUITE_P(
    Children, PackageRunTable,
    ::testing::Values(
        RunCase{"progress_then_exit_0",
                Script({L"out:Progress=0.5\\n", L"sleep:150", L"out:Progress=0.9\\n"}),
                {{2002, 0.5, L""}, {2002, 0.9, L""}, {2003, 1, L""}}},
        // Written while the runner waits between polls, just before the end.
        RunCase{"fail_as_last_act",
                Script({L"out:Progress=0.1\\n", L"sleep:30", L"out:State=Fail\\n"}),
                {{2002, 0.1, L""}, {2004, 0, kInstallFailed}}},
        RunCase{"line_split_between_reads",
                Script({L"out:Error=Disk", L"sleep:300", L"out: full\\n", L"sleep:300"}),
                {{2004, 1000, L"Disk full"}}},
        RunCase{"multi_byte_character_split_between_reads",
                Script({L"out:Encode=UTF8\\n", L"sleep:300", L"out:Message=\\xe4\\xbd", L"sleep:300", L"out:\\xa0\\n"}),
                {{3009, 0, L"你"}, {2003, 1, L""}}},
        RunCase{"unfinished_last_line",
                Script({L"out:Progress=0.5\\nState=Fail"}),
                {{2002, 0.5, L""}, {2004, 0, kInstallFailed}}},
        RunCase{"no_verdict_failure_exit_code",
                Script({L"out:Progress=0.5\\n", L"exit:3"}),
                {{2002, 0.5, L""}, {2004, 3, kInstallFailed}}},
        RunCase{"no_output_exit_0", Script({L"sleep:50"}), {{2003, 1, L""}}},
        RunCase{"stops_reading_after_verdict",
                Script({L"out:State=Success\\n", L"sleep:400", L"out:Message=late\\n", L"exit:5"}),
                {{2003, 0, L""}}},
        // Nobody parses the lines after the verdict, yet the package must
        // not block on a full pipe while the runner waits for it.
        RunCase{"writes_on_after_verdict",
                Script({L"out:State=Success\\n", L"fill:1000000", L"out:Message=late\\n"}),
                {{2003, 0, L""}}},
        RunCase{"standard_error_flood", Script({L"err:400000", L"out:State=Success\\n"}), {{2003, 0, L""}}},
        RunCase{
            "encode_applies_from_the_next_chunk",
            Script({L"out:Encode=UTF8\\nMessage=你好\\n", L"sleep:400", L"out:Message=你好\\n"}),
            {{3009, 0, Utils::NarrowToWide("Message=" + kUtf8Hello, 0).substr(8)}, {3009, 0, L"你好"}, {2003, 1, L""}}},
        RunCase{"code_page_936",
                Script({L"out:Encode=936\\n", L"sleep:400", L"cp:936", L"out:Message=你好\\n"}),
                {{3009, 0, L"你好"}, {2003, 1, L""}}},
        // A code page the system lacks must not swallow the verdict.
        RunCase{"unknown_code_page",
                Script({L"out:Encode=99999\\n", L"sleep:400", L"out:State=Fail\\n"}),
                {{2004, 0, kInstallFailed}}}),
    [](const ::testing::TestParamInfo<RunCase>& tested) { return std::string(tested.param.name); });

// The success event must come while the package is still sleeping, before it writes the marker,
// yet Run returns only after the package ends. No progress event appears besides the initial one.
TEST(PackageRunner, RaisesSuccessAtTheVerdictAndWaitsForThePackageToEnd) {
  const std::wstring folder = test::FreshFolder(L"verdict_while_running");
  const std::wstring marker = folder + L"\\ended.txt";
  PackageRun run;
  bool markerAtVerdict = true;
  run.Recorder().SetHook([&](const E& e) {
    if (e.code == 2003) markerAtVerdict = test::Exists(marker);
  });
  run.Run(Script({L"out:State=Success\\n", L"sleep:1500", L"cmdline:" + marker}));
  EXPECT_FALSE(markerAtVerdict) << "the verdict came only after the package ended";
  EXPECT_TRUE(test::Exists(marker)) << "the run ended before the package";
  EXPECT_EQ(run.Recorder().Codes(), (std::vector<int32_t>{2001, 2002, 2003}));
}

// The grandchild holds the inherited pipe for a minute, so a runner that read until the pipe
// closed could not finish within the 30-second limit. The unterminated State=Fail still counts as
// the verdict.
TEST(PackageRunner, DoesNotWaitForAProgramThatInheritedThePipe) {
  PackageRun run;
  {
    test::ChildScript env(Script({L"out:Progress=0.5\\n", L"grandchild:60000", L"out:State=Fail"}));
    run.Start();
    // The grandchild keeps the pipe open for a minute; the run must end
    // with its parent.
    ASSERT_TRUE(run.WaitFinished(1, 30s)) << "the runner waits for the end of the pipe";
  }
  EXPECT_EQ(run.Recorder().Events(),
            (std::vector<E>{{2001, 0, L""}, {2002, 0, L""}, {2002, 0.5, L""}, {2004, 0, kInstallFailed}}));
}

// An Encode line's code page, 65001 for UTF-8, stays with the runner. The second run's message,
// without any Encode line of its own, is decoded as UTF-8.
TEST(PackageRunner, KeepsTheAnnouncedCodePageForTheNextRun) {
  PackageRun run;
  run.Run(Script({L"out:Encode=UTF8\\n"}));
  EXPECT_EQ(run.Runner().CodePage(), 65001);
  run.Recorder().Clear();
  run.Run(Script({L"out:Message=你好\\n"}));
  EXPECT_EQ(run.Recorder().Events(),
            (std::vector<E>{{2001, 0, L""}, {2002, 0, L""}, {3009, 0, L"你好"}, {2003, 1, L""}}));
}

// The child writes its command line, a newline and its own path. The folder name with a blank must
// appear unquoted after /D=, directly before that newline, which shows /D= is last.
TEST(PackageRunner, ThePackageReceivesTheComposedCommandLine) {
  const std::wstring folder = test::FreshFolder(L"package command line");
  PackageRun run(L"\"" + test::ChildPath() + L"\"", folder + L"\\my app");
  run.Run(Script({L"cmdline:" + folder + L"\\received.txt"}));
  const std::wstring received = test::ReadUtf8(folder + L"\\received.txt");
  EXPECT_EQ(received, run.Runner().CommandLine() + L"\n" + test::ChildPath());
  EXPECT_NE(received.find(L" /D=" + folder + L"\\my app\n"), std::wstring::npos);
}

// A package that cannot be started raises 2004 with value 2 and no text.
TEST(PackageRunner, LaunchFailuresRaiseFailureWithValue2) {
  const std::wstring folder = test::FreshFolder(L"launch failures");
  const std::wstring marker = folder + L"\\ran.txt";
  {
    PackageRun run(L"\"" + folder + L"\\missing.exe\"");
    run.Run(L"");
    EXPECT_EQ(run.Recorder().Events(), (std::vector<E>{{2001, 0, L""}, {2002, 0, L""}, {2004, 2, L""}}));
  }
  {
    // Too long for the process runner: refused, never run cut short.
    PackageRun run(L"\"" + test::ChildPath() + L"\"", L"", L"-x=" + std::wstring(1100, L'a'));
    run.Run(Script({L"cmdline:" + marker}));
    // More than 1023 characters: the runner refuses the line instead of passing a cut-short one,
    // so the marker is never written.
    EXPECT_GT(run.Runner().CommandLine().size(), 1023u);
    EXPECT_EQ(run.Recorder().Events(), (std::vector<E>{{2001, 0, L""}, {2002, 0, L""}, {2004, 2, L""}}));
    EXPECT_FALSE(test::Exists(marker));
  }
}

// The runner starts only the package file it holds. With nothing held, or another file held, it
// raises 2004 with value 2 and the child never writes its marker. Events are read after the runner
// and script have gone out of scope.
TEST(PackageRunner, StartsNothingButTheHeldPackage) {
  const std::wstring folder = test::FreshFolder(L"held package");
  const std::wstring package = folder + L"\\__Package_lumavoxapp.exe";
  const std::wstring other = folder + L"\\other.exe";
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), package.c_str(), FALSE));
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), other.c_str(), FALSE));
  const std::wstring marker = folder + L"\\ran.txt";
  struct Case {
    const char* name;
    std::wstring held;  // empty: none
  };
  for (const Case& c : {Case{"nothing_held", L""}, Case{"another_file_held", other}}) {
    SCOPED_TRACE(c.name);
    EventRecorder recorder;
    {
      CPackageInstaller runner(recorder.Callback(), L"\"" + package + L"\"");
      test::ChildScript env(Script({L"cmdline:" + marker}));
      runner.Start(c.held.empty() ? nullptr : Utils::HeldFile::OpenForReading(c.held));
    }
    EXPECT_EQ(recorder.Events(), (std::vector<E>{{2001, 0, L""}, {2002, 0, L""}, {2004, 2, L""}}));
    EXPECT_FALSE(test::Exists(marker));
  }
}

// ---------------------------------------------------------------------------
// The uninstall runner with the test child as uninstaller

std::vector<E> RunUninstaller(const std::wstring& exePath, const std::wstring& oldDir, const std::wstring& script) {
  // Runs the uninstaller once as an admin in an elevated process, holding exePath, and returns
  // every event raised.
  EventRecorder recorder;
  {
    test::ChildScript env(script);
    CUnInstaller runner(recorder.Callback(), exePath, oldDir, Utils::PublisherPolicy(), Rights(true, true));
    runner.Start(Utils::HeldFile::OpenForReading(exePath));
    // The destructor waits for the worker.
    recorder.WaitFor(5003, 1ms);
  }
  return recorder.Events();
}

class UninstallRunTable : public ::testing::TestWithParam<RunCase> {};

// Each uninstall run raises 5002 at 0 before the child's own events.
TEST_P(UninstallRunTable, RaisesTheChildsEventsAndOneOutcome) {
  const RunCase& c = GetParam();
  EXPECT_EQ(RunUninstaller(test::ChildPath(), L"D:\\P", c.script), Prefixed(c.events, {{5002, 0, L""}}));
}

// Unlike the package runner, this one goes on reading after success, and an Error line is not
// final. Error lines raise 5005 with their text and value 0, a failing exit raises 5005 with the
// failure text, and exit 0 without a verdict raises 5003 with 1.
INSTANTIATE_TEST_SUITE_P(
    Children, UninstallRunTable,
    ::testing::Values(
        RunCase{"reads_on_after_success",
                Script({L"out:Progress=0.5\\n", L"out:State=Success\\n", L"sleep:200", L"out:Progress=1\\n"}),
                {{5002, 0.5, L""}, {5003, 0, L""}, {5002, 1, L""}}},
        RunCase{"error_then_progress",
                Script({L"out:Error=file in use\\n", L"sleep:100", L"out:Progress=1\\n"}),
                {{5005, 0, L"file in use"}, {5002, 1, L""}}},
        RunCase{"no_verdict_exit_0", Script({L"out:Progress=0.5\\n"}), {{5002, 0.5, L""}, {5003, 1, L""}}},
        RunCase{"no_verdict_failure_exit_code",
                Script({L"out:Progress=0.5\\n", L"exit:4"}),
                {{5002, 0.5, L""}, {5005, 0, kUninstallFailed}}},
        RunCase{"fail_as_last_act",
                Script({L"out:Progress=0.2\\n", L"sleep:30", L"out:State=Fail"}),
                {{5002, 0.2, L""}, {5005, 0, kUninstallFailed}}},
        RunCase{"line_split_between_reads",
                Script({L"out:Error=Disk", L"sleep:200", L"out: full\\n"}),
                {{5005, 0, L"Disk full"}}},
        RunCase{"utf8_after_encode",
                Script({L"out:Encode=UTF8\\n", L"sleep:200", L"out:Error=文件被占用\\n"}),
                {{5005, 0, L"文件被占用"}}}),
    [](const ::testing::TestParamInfo<RunCase>& tested) { return std::string(tested.param.name); });

// A missing or empty uninstaller path raises 5004 with value 1 and a message, before any 5002. A
// command line that is too long raises 5002 and then 5004 with value 2, and the child never runs.
TEST(UninstallRunner, MissingCopyAndLaunchFailures) {
  const std::wstring folder = test::FreshFolder(L"uninstall failures");
  EXPECT_EQ(RunUninstaller(folder + L"\\lumavoxapp_un_asa.exe", L"D:\\P", L""),
            (std::vector<E>{{5004, 1, L"可执行卸载文件不存在"}}));
  EXPECT_EQ(RunUninstaller(L"", L"D:\\P", L""), (std::vector<E>{{5004, 1, L"可执行卸载文件不存在"}}));
  // A folder too long for the process runner: refused, never run cut short.
  const std::wstring marker = folder + L"\\ran.txt";
  EXPECT_EQ(RunUninstaller(test::ChildPath(), L"D:\\" + std::wstring(1100, L'p'), Script({L"cmdline:" + marker})),
            (std::vector<E>{{5002, 0, L""}, {5004, 2, L""}}));
  EXPECT_FALSE(test::Exists(marker));
}

TEST(UninstallRunner, RunsTheCopyItWasGivenEvenWithBlanksInItsPath) {
  // Unquoted, "<root>\lv test\my temp\lumavoxapp_un_asa.exe" would start
  // "<root>\lv test\my.exe" instead.
  const std::wstring root = test::FreshFolder(L"quoted path");
  const std::wstring folder = root + L"\\lv test\\my temp";
  ::CreateDirectoryW((root + L"\\lv test").c_str(), nullptr);
  ::CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring copy = folder + L"\\lumavoxapp_un_asa.exe";
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), copy.c_str(), FALSE));
  // my.exe is placed where the first blank of an unquoted path would cut it. It is the same test
  // child, so it would still write received.txt, and only the path it reports tells the two apart.
  ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), (root + L"\\lv test\\my.exe").c_str(), FALSE));

  const std::wstring received = root + L"\\received.txt";
  EXPECT_EQ(RunUninstaller(copy, L"D:\\My Apps\\X", Script({L"cmdline:" + received})),
            (std::vector<E>{{5002, 0, L""}, {5003, 1, L""}}));
  // The file holds the exact command line and then the path of the program that ran, which must be
  // the copy.
  EXPECT_EQ(test::ReadUtf8(received), L"\"" + copy +
                                          L"\" /S -adminact=true -authorizationact=true -console=show"
                                          L" _?=D:\\My Apps\\X\n" +
                                          copy);
}

// ---------------------------------------------------------------------------
// Both runners start their child in the child's own folder: never in the
// installer's current folder, which is usually the Downloads folder.

TEST(Runners, StartTheirChildInItsOwnFolderNotInOurs) {
  // The current folder is moved to a folder named Downloads, so a child started there would report
  // that folder instead of its own.
  const std::wstring root = test::FreshFolder(L"child folders");
  const std::wstring planted = root + L"\\Downloads";
  ASSERT_TRUE(::CreateDirectoryW(planted.c_str(), nullptr));
  wchar_t previous[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(planted.c_str()));

  for (const char* child : {"package", "uninstaller"}) {
    SCOPED_TRACE(child);
    // The names are ASCII, so converting them as UTF-8 keeps them unchanged.
    const std::wstring folder = root + L"\\" + Utils::NarrowToWide(child, 65001);
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring exe = folder + L"\\program.exe";
    ASSERT_TRUE(::CopyFileW(test::ChildPath().c_str(), exe.c_str(), FALSE));
    const std::wstring report = root + L"\\" + Utils::NarrowToWide(child, 65001) + L".txt";
    if (std::string(child) == "package") {
      PackageRun run(L"\"" + exe + L"\"", root + L"\\target");
      run.Run(Script({L"whoami:" + report}));
    } else {
      RunUninstaller(exe, L"D:\\P", Script({L"whoami:" + report}));
    }
    const std::wstring got = test::ReadUtf8(report);
    // Only what follows the first line of the report is checked: the child's current folder, which
    // must be the folder of its executable.
    EXPECT_EQ(got.substr(got.find(L'\n') + 1), L"cwd=" + folder);
  }
  ::SetCurrentDirectoryW(previous);
}

// ---------------------------------------------------------------------------
// The posted event

TEST(InstallEventMessage, ReachesTheWindowInOrderAndIsOwnedByIt) {
  // A message-only window is enough to receive posted messages; nothing is shown.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const InstallEventCallback callback = MakePostingCallback(window);
  std::thread worker([&] {
    callback(1001, 1.0, L"");
    callback(2004, 1000, L"磁盘已满");
  });
  // Joining first means both posts are already queued, so PeekMessageW takes them out in posting
  // order without waiting.
  worker.join();

  std::vector<E> received;
  MSG msg;
  while (::PeekMessageW(&msg, window, WM_INSTALL_EVENT, WM_INSTALL_EVENT, PM_REMOVE)) {
    EXPECT_EQ(msg.message, 2024u);
    EXPECT_EQ(msg.wParam, 0u);
    // lParam owns a heap InstallEvent that the receiver must free; the unique_ptr does that for
    // each message taken.
    std::unique_ptr<InstallEvent> event(reinterpret_cast<InstallEvent*>(msg.lParam));
    received.push_back({event->code, event->value, event->text});
  }
  EXPECT_EQ(received, (std::vector<E>{{1001, 1.0, L""}, {2004, 1000, L"磁盘已满"}}));

  ::DestroyWindow(window);
  // Once the window is destroyed, PostInstallEvent reports false.
  EXPECT_FALSE(PostInstallEvent(window, 2003, 0, L""));
}

}  // namespace
