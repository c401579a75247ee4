// Records waiting for the collector survive a process that is killed: the
// child (staging_child.cpp) is stopped with TerminateProcess at the worst
// moment, and the next run sends everything.
#include <windows.h>
#include <gtest/gtest.h>

#include "analytics/collector_client.h"
#include "analytics/report/report.h"
#include "analytics/sdk/sdk.h"
#include "config/install_config.h"
#include "utils/handle.h"

using namespace testing_analytics;

namespace {

// The child is looked for next to this test's executable. rfind plus one keeps the trailing
// backslash, and with no backslash npos + 1 wraps to 0, so only the bare file name is used.
std::string ChildPath() {
  char module[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, module, MAX_PATH);
  const std::string path = module;
  return path.substr(0, path.rfind('\\') + 1) + "analytics_staging_child.exe";
}

// Starts the child, waits for its ready file, then kills it. False (with the
// child's exit code in the message) when it ended on its own first.
::testing::AssertionResult RunChildAndKillIt(const std::string& arguments, const std::string& readyFile) {
  // The executable path is quoted so that a folder with spaces stays one argument; callers quote
  // their own arguments the same way.
  std::string command = "\"" + ChildPath() + "\" " + arguments;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes the command line as a writable buffer, hence &command[0] rather than
  // c_str().
  if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return ::testing::AssertionFailure() << "could not start " << command;
  }
  const Utils::UniqueHandle thread(pi.hThread);
  const Utils::UniqueHandle process(pi.hProcess);
  bool ready = false;
  // Up to 600 rounds of 50 ms each, about 30 seconds. The wait runs only while the marker is
  // missing, and it ends the loop early when the child exits, because a child that has ended will
  // never write the marker.
  for (int i = 0; i < 600 && !ready; ++i) {
    ready = FileExists(readyFile);
    if (!ready && ::WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  DWORD code = 0;
  // A child that never got ready is still killed in case it hangs, and its exit code is reported:
  // 9 means this function killed it; otherwise it is the child's own code, such as 2 or 3 from
  // staging_child.
  if (!ready) {
    ::TerminateProcess(pi.hProcess, 9);
    ::WaitForSingleObject(pi.hProcess, 10000);
    ::GetExitCodeProcess(pi.hProcess, &code);
    return ::testing::AssertionFailure() << "the child never got ready (exit code " << code << ")";
  }
  ::TerminateProcess(pi.hProcess, 9);
  ::WaitForSingleObject(pi.hProcess, 10000);
  return ::testing::AssertionSuccess();
}

TEST(StagingKill, RecordsLoadedFromTheStagingFileSurviveAKillBeforeTheyAreSent) {
  CollectorClient collector;
  ASSERT_TRUE(collector.available()) << "run through run_with_collector.py";
  collector.Clear();
  ScratchDir dir("staging-kill-load");
  const std::string staging = dir.path() + "staging.txt";
  const std::vector<std::string> staged = {R"({"n":1})", R"({"n":2,"s":"\u0001"})", R"({"n":3})"};
  std::string text;
  for (const std::string& line : staged) text += line + "\n";
  WriteFile(staging, text);

  // In load mode the child reads the staging file, fails to send to the dead URL and is killed
  // before anything is sent.
  ASSERT_TRUE(RunChildAndKillIt("load \"" + staging + "\" \"" + dir.path() + "ready\"", dir.path() + "ready"));

  // A fresh Init on the same staging file must pick the lines up again and send them.
  ASSERT_TRUE(collect::Sdk::Init(collector.url(), staging, "dev-next", false));
  EXPECT_TRUE(collect::Sdk::Flush());
  collect::Sdk::Destroy();
  EXPECT_EQ(collector.Records(), staged);
  // A successful flush leaves the staging file empty.
  EXPECT_EQ(ReadFile(staging), "");
}

TEST(StagingKill, ACrashReportWhoseSendFailedIsSentByTheNextRun) {
  CollectorClient collector;
  ASSERT_TRUE(collector.available()) << "run through run_with_collector.py";
  const struct {
    const char* mode;
    std::vector<std::string> events;  // what the next run's collector gets before its own task
  } cases[] = {
      {"crash", {"ZtEventTask", "AppCrashed"}},
      {"crash-alone", {"AppCrashed"}},  // nothing pending, so no send is even tried
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    collector.Clear();
    AnalyticsSandbox sandbox(std::string("staging-kill-") + c.mode, collector.url());
    // The collector refuses while the child runs, so the child's sends fail; it goes back to ok
    // before the next run.
    collector.SetMode("fail");
    ASSERT_TRUE(RunChildAndKillIt(std::string(c.mode) + " \"" + sandbox.dataFolder() + "ready\"",
                                  sandbox.dataFolder() + "ready"));
    collector.SetMode("ok");
    // Nothing was accepted while in fail mode.
    EXPECT_TRUE(collector.Records().empty());

    CInstallConfig config;
    config.IsEnableAppAnalytics = true;
    {
      // The session ends at the closing brace, which sends the pending records, so Records is read
      // only after it.
      const CAnalyticsSession analytics(config);
      ReportTask(L"next run", 0, L"", {{L"AB", L"IN"}});
    }
    const auto received = collector.Records();
    // The killed run's records arrive first, in the order of the events list, and the new task
    // comes last.
    ASSERT_EQ(received.size(), c.events.size() + 1);
    for (size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_NE(received[i].find("\"event\":\"" + c.events[i] + "\""), std::string::npos) << received[i];
    }
    EXPECT_NE(received.back().find("next run"), std::string::npos) << received.back();
    EXPECT_EQ(ReadFile(sandbox.stagingPath()), "");
  }
}

}  // namespace
