// The installer executable as a user starts it: its window, one instance at
// a time, and a crash that never leaves a hung process behind.
#include <gtest/gtest.h>

#include <string>

#include "analytics/collector_client.h"
#include "test_support.h"
#include "utils/handle.h"

using testing_analytics::CollectorClient;
using testing_analytics::Env;

namespace {

// A program of the build folder started as a user would, with the given
// analytics endpoint.
class Child {
 public:
  Child(const std::wstring& program, const std::string& analyticsUrl, const std::wstring& args = L"") {
    ::SetEnvironmentVariableA("LUMAVOX_ANALYTICS_URL", analyticsUrl.c_str());
    std::wstring cmd = L"\"" + program + L"\" " + args;
    // A windowed program has no use for standard handles; the debugger Wine
    // starts for a crash writes its backtrace there, to nobody.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    nul_.reset(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul_.get();
    started_ = ::GetTickCount();
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      Utils::UniqueHandle thread(pi.hThread);
      process_.reset(pi.hProcess);
      pid_ = pi.dwProcessId;
    }
  }
  ~Child() {
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(process_.get(), 99);
  }
  bool Started() const { return static_cast<bool>(process_); }
  DWORD Pid() const { return pid_; }
  // Exit code, or STILL_ACTIVE when it did not end in time.
  DWORD Wait(DWORD ms) {
    if (::WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    ended_ = ::GetTickCount();
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  DWORD LifetimeMs() const { return ended_ - started_; }

 private:
  Utils::UniqueFileHandle nul_;
  Utils::UniqueHandle process_;
  DWORD pid_ = 0;
  DWORD started_ = 0, ended_ = 0;
};

// The top-level window of a process with the class and title, or null.
HWND WindowOf(DWORD pid, const wchar_t* cls, const wchar_t* title, bool visible = false) {
  HWND w = nullptr;
  while ((w = ::FindWindowExW(nullptr, w, cls, title)) != nullptr) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(w, &owner);
    if (owner == pid && (!visible || ::IsWindowVisible(w))) return w;
  }
  return nullptr;
}

// The window once it is shown.
HWND WaitForWindow(DWORD pid, const wchar_t* cls, const wchar_t* title, DWORD ms) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (HWND w = WindowOf(pid, cls, title, true)) return w;
    if (::GetTickCount() - start > ms) return nullptr;
    ::Sleep(50);
  }
}

std::wstring Installer() { return test::BuildPath(L"src/app/LumavoxSetup.exe"); }
std::wstring CrashProbe() { return test::BuildPath(L"tests/app/LumavoxSetup_crashprobe.exe"); }
std::wstring WindowFaultProbe() { return test::BuildPath(L"tests/app/LumavoxSetup_windowfault.exe"); }

// The log file a run wrote, as its bytes.
std::string ReadLog(const std::wstring& path) {
  Utils::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (file && ::ReadFile(file.get(), buffer, sizeof(buffer), &n, nullptr) && n > 0) text.append(buffer, n);
  return text;
}

// No installed copy: the installer opens on its first page, without the
// existing-installation question.
void ForgetInstalledCopy() { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZeltoSoft\\lumavoxapp"); }

}  // namespace

TEST(Installer, ShowsItsWindowAndRunsOnceAtATime) {
  ForgetInstalledCopy();
  const std::string deadCollector = Env("LUMAVOX_DEAD_COLLECTOR_URL");

  Child first(Installer(), deadCollector);
  ASSERT_TRUE(first.Started());
  HWND window = WaitForWindow(first.Pid(), L"MainWnd", L"Lumavox", 20000);
  ASSERT_NE(window, nullptr) << "no window titled \"Lumavox\" of class \"MainWnd\"";
  RECT rc;
  ::GetWindowRect(window, &rc);
  EXPECT_EQ(rc.right - rc.left, 600);
  EXPECT_EQ(rc.bottom - rc.top, 400);
  EXPECT_EQ(::GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION, 0) << "the skin draws the caption";

  // A second start ends at once with -1 and shows nothing; the first runs on.
  {
    Child second(Installer(), deadCollector, L"-downloadtype=2");
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.Wait(20000), static_cast<DWORD>(-1));
    EXPECT_EQ(WindowOf(second.Pid(), L"MainWnd", nullptr), nullptr);
  }
  EXPECT_EQ(first.Wait(0), STILL_ACTIVE);
  EXPECT_TRUE(::IsWindow(window));

  // A close request from another program on the first page is obeyed; the
  // run ends normally and gives the guard back.
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.Wait(20000), 0u);

  Child again(Installer(), deadCollector);
  HWND next = WaitForWindow(again.Pid(), L"MainWnd", L"Lumavox", 20000);
  ASSERT_NE(next, nullptr) << "a new start after the first ended must succeed";
  ::PostMessageW(next, WM_CLOSE, 0, 0);
  EXPECT_EQ(again.Wait(20000), 0u);
}

// A main window that cannot be made, for whatever cause, ends the run as
// failed (1) with a record saying so, never as a run that went well.
TEST(Installer, AMainWindowThatCannotBeMadeEndsTheRunWithOne) {
  ForgetInstalledCopy();
  const std::string deadCollector = Env("LUMAVOX_DEAD_COLLECTOR_URL");
  const struct {
    const wchar_t* fault;
    const char* record;
  } cases[] = {
      {L"refused", "main window not created: the system made no window"},
      {L"destroyed", "main window not created: the system made no window"},
      {L"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utils::WideToNarrow(c.fault, CP_UTF8));
    test::TempDir dir;
    const std::wstring log = dir / L"install.log";
    ::SetEnvironmentVariableW(L"LUMAVOX_WINDOW_FAULT", c.fault);
    Child run(WindowFaultProbe(), deadCollector, L"\"-log=" + log + L"\"");
    ::SetEnvironmentVariableW(L"LUMAVOX_WINDOW_FAULT", nullptr);
    ASSERT_TRUE(run.Started());
    if (!c.record) {
      // The same program without a fault shows its window as always.
      HWND window = WaitForWindow(run.Pid(), L"MainWnd", L"Lumavox", 20000);
      ASSERT_NE(window, nullptr);
      ::PostMessageW(window, WM_CLOSE, 0, 0);
      EXPECT_EQ(run.Wait(20000), 0u);
      continue;
    }
    EXPECT_EQ(run.Wait(20000), 1u);
    const std::string text = ReadLog(log);
    EXPECT_NE(text.find(c.record), std::string::npos) << text;
    EXPECT_NE(text.find("exit code 1; log "), std::string::npos) << text;
  }
}

// The probe is the installer built with a fault just before its window:
// crash filter, analytics and everything else as shipped.
class CrashReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Wine's debugger would otherwise put a crash dialog on the display and
    // wait for someone to close it.
    HKEY key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineDbg", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                          nullptr) == ERROR_SUCCESS) {
      const DWORD off = 0;
      ::RegSetValueExW(key, L"ShowCrashDialog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof(off));
      ::RegCloseKey(key);
    }
    ForgetInstalledCopy();
  }
  // The filter waits 3 s at most; start-up and the system's own crash
  // handling (Wine's debugger writing a backtrace) come on top. A report
  // that waited for the slow collector would take a minute.
  static constexpr DWORD kEndsWithinMs = 20000;
};

TEST_F(CrashReport, EndsTheProcessWithinTheBoundWhateverTheCollectorDoes) {
  CollectorClient collector;
  ASSERT_TRUE(collector.available());
  enum Arrive { kNotJudged, kArrive, kNothingArrives };
  struct Case {
    const char* what;
    std::string url;
    const char* mode;
    Arrive events;
    std::wstring args = L"";
  } cases[] = {
      {"collector absent", Env("LUMAVOX_DEAD_COLLECTOR_URL"), "ok", kNotJudged},
      {"collector slow", collector.url(), "slow", kNotJudged},
      // The proxy switch holds for the report sent at the crash.
      {"through a proxy that is not there", collector.url(), "ok", kNothingArrives, L"-proxy=http://127.0.0.1:9"},
      {"collector present", collector.url(), "ok", kArrive},
      {"collector present, proxies ignored", collector.url(), "ok", kArrive, L"-proxy=direct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    collector.Clear();
    collector.SetMode(c.mode);
    Child probe(CrashProbe(), c.url, c.args);
    ASSERT_TRUE(probe.Started());
    const DWORD code = probe.Wait(kEndsWithinMs + 40000);
    ASSERT_NE(code, STILL_ACTIVE) << "the crashed installer hangs";
    EXPECT_LT(probe.LifetimeMs(), kEndsWithinMs);
    EXPECT_NE(code, 0u) << "a crash is not a normal end";
    if (c.events == kArrive) {
      bool task = false, crash = false;
      for (const std::string& record : collector.Records()) {
        task =
            task || record.find("\xE5\xB4\xA9\xE6\xBA\x83\xE9\x80\x80\xE5\x87\xBA") != std::string::npos;  // 崩溃退出
        crash = crash || record.find("\"AppCrashed\"") != std::string::npos;
      }
      EXPECT_TRUE(task) << "task event of the crash";
      EXPECT_TRUE(crash) << "crash event";
    } else if (c.events == kNothingArrives) {
      EXPECT_TRUE(collector.Records().empty());
    }
  }
  collector.SetMode("ok");
}
