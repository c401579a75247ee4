// The installer's report functions and its catalogue of events, as the
// local collector receives them.
#include <gtest/gtest.h>
#include <objbase.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "analytics/collector_client.h"
#include "analytics/report/install_event_reporter.h"
#include "analytics/report/report.h"
#include "analytics/sdk/sdk.h"
#include "analytics/tracker/tracker.h"
#include "config/install_config.h"
#include "events/install_event.h"
#include "utils/handle.h"
#include "utils/network.h"
#include "utils/text.h"

using namespace testing_analytics;
using namespace InstallEventCode;

namespace {

// Converts to UTF-8. Quoted adds the surrounding quotes that PropertyJson keeps for a string
// value.
std::string U8(const std::wstring& w) { return Utils::WideToNarrow(w, CP_UTF8); }
std::string Quoted(const std::wstring& w) { return "\"" + U8(w) + "\""; }

// Returns the value of the "event" key, or empty when the key is absent. The offset 9 is the
// length of "event":" including both quotes.
std::string Event(const std::string& record) {
  const size_t at = record.find("\"event\":\"");
  return at == std::string::npos ? "" : record.substr(at + 9, record.find('"', at + 9) - at - 9);
}

// Each test starts with analytics on and a download-app version set. The sandbox points the
// tracker at the collector, and tick_ serves as a fake millisecond clock starting at 5000.
class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.available()) << "run through run_with_collector.py";
    collector_.Clear();
    config_.IsEnableAppAnalytics = true;
    config_.DlAppVersion = L"2.0.1";
  }
  // A session that ended with analytics switched off leaves its tracker, as
  // the run's does.
  void TearDown() override { zelto::analytics::releaseTracker(); }
  std::vector<std::string> Received() const { return collector_.Records(); }
  // Code page 0 is the system's ANSI code page.
  std::wstring Package() const { return Utils::NarrowToWide(install_.path(), 0) + L"__Package_lumavoxapp.exe"; }
  // The clock reads tick_ at each call, so tests move time by changing tick_. It captures this, so
  // it is valid only while the fixture lives.
  Utils::Stopwatch::Clock Clock() {
    return [this] { return tick_; };
  }

  CInstallConfig config_;
  uint64_t tick_ = 5000;
  CollectorClient collector_;
  AnalyticsSandbox sandbox_{"reports", collector_.url()};
  ScratchDir install_{"install-folder"};
};

// With analytics off at session start there is no tracker, the SDK is never initialised, no
// request is sent, and no file appears in the data folder.
TEST_F(Reports, WithAnalyticsOffNothingIsQueuedCreatedOrSent) {
  config_.IsEnableAppAnalytics = false;
  {
    const CAnalyticsSession analytics(config_);
    EXPECT_EQ(zelto::analytics::currentTracker(), nullptr);
    CInstallEventReporter window(config_, Package());
    window.OnInstallEvent(DL_CODE_START, 0, L"");
    window.OnClick(ReportName::kInstallNow);
    window.OnInstallPageShown();
    ReportTask(L"t", 1, L"r", {{L"AB", L"IN"}});
    ReportCrashExit();
    ReportSizeQueryFailed(404);
    EXPECT_FALSE(collect::Sdk::IsInitialized());
  }
  EXPECT_TRUE(collector_.Requests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(sandbox_.dataFolder())) << sandbox_.dataFolder();

  // Switched off after the tracker came up: reports are dropped as well,
  // and the tracker is left to the process's end.
  config_.IsEnableAppAnalytics = true;
  // The session sits in an optional so it can be ended with reset in the middle of the test.
  std::optional<CAnalyticsSession> analytics(std::in_place, config_);
  // The flag is read at each report, so switching it off after the tracker exists drops the
  // reports that follow.
  config_.IsEnableAppAnalytics = false;
  ReportTask(L"t", 1, L"r", {{L"AB", L"IN"}});
  ReportCrash();
  EXPECT_TRUE(collect::Sdk::QueuedRecords().empty());
  analytics.reset();
  ASSERT_NE(zelto::analytics::currentTracker(), nullptr);
  // The session is over: even with the record on again and its tracker
  // still there, nothing more is reported.
  config_.IsEnableAppAnalytics = true;
  ReportTask(L"t", 1, L"r", {{L"AB", L"IN"}});
  ReportCrashExit();
  EXPECT_TRUE(collect::Sdk::QueuedRecords().empty());
  EXPECT_TRUE(collector_.Requests().empty());
}

// The funnel's records arrive in call order. DL_CODE_START yields two tasks, progress codes yield
// none, and the download's elapsed time runs from start to success: 2500 ms gives "2.5". The 4000
// ms added before the start is not counted.
TEST_F(Reports, TheInstallFunnelAsTheCollectorGetsIt) {
  {
    const CAnalyticsSession analytics(config_);
    CInstallEventReporter window(config_, Package(), Clock());
    window.OnClick(ReportName::kInstallNow);
    window.OnInstallPageShown();
    tick_ += 4000;  // not part of the download
    window.OnInstallEvent(DL_CODE_START, 0, L"");
    window.OnInstallEvent(DL_CODE_PROGRESS, 0.5, L"");
    tick_ += 2500;
    window.OnInstallEvent(DOWNLOAD_SUCCESS, 0, L"");
    tick_ += 1000;
    window.OnInstallEvent(IST_CODE_PROGRESS, 0.5, L"");
    window.OnInstallEvent(INSTALL_SUCCESS, 0, L"");
    window.OnClick(ReportName::kStartProduct);
  }

  const auto r = Received();
  const struct {
    const char* event;
    const wchar_t* name;  // zt_task_name or zt_name
    const char* elapsed;  // empty: not a task
  } expected[] = {
      {"ZtEventClick", L"立即安装", ""},       {"ZtEventView", L"安装中", ""},
      {"ZtEventTask", L"下载器启动", "0"},     {"ZtEventTask", L"开始下载大包", "0"},
      {"ZtEventTask", L"大包下载完毕", "2.5"}, {"ZtEventTask", L"安装成功", "0"},
      {"ZtEventClick", L"立即体验", ""},
  };
  ASSERT_EQ(r.size(), std::size(expected));
  for (size_t i = 0; i < r.size(); ++i) {
    const auto& e = expected[i];
    // An empty elapsed text marks a row that is not a task.
    const bool task = e.elapsed[0] != '\0';
    EXPECT_EQ(Event(r[i]), e.event) << i;
    // Tasks carry their name in zt_task_name, while clicks and views use zt_name.
    EXPECT_EQ(PropertyJson(r[i], task ? "zt_task_name" : "zt_name"), Quoted(e.name)) << i;
    EXPECT_EQ(PropertyJson(r[i], "ztc_ab"), "\"IN\"") << i;
    EXPECT_EQ(PropertyJson(r[i], "$is_first_time"), "true") << i;
    // The app store property is the name of the test executable.
    EXPECT_EQ(PropertyJson(r[i], "zt_app_store"), "\"analytics_report_tests.exe\"") << i;
    EXPECT_EQ(PropertyJson(r[i], "zt_app_id"), "\"lumavoxapp.downloader\"") << i;
    EXPECT_EQ(PropertyJson(r[i], "zt_dlapp_id"), "\"lumavoxapp\"") << i;
    EXPECT_EQ(PropertyJson(r[i], "zt_dlapp_version"), "\"2.0.1\"") << i;
    EXPECT_EQ(PropertyJson(r[i], "$app_version"), "\"1.7.9\"") << i;
    if (task) {
      EXPECT_EQ(PropertyJson(r[i], "zt_task_result"), "\"Success\"") << i;
      // PropertyJson gives empty text for an absent property, so a successful task carries no
      // reason.
      EXPECT_EQ(PropertyJson(r[i], "zt_reason"), "") << i;
      EXPECT_EQ(PropertyJson(r[i], "zt_task_elapsed"), e.elapsed) << i;
    } else if (std::string(e.event) == "ZtEventClick") {
      EXPECT_EQ(PropertyJson(r[i], "zt_click_type"), "\"Button\"") << i;
    }
  }
}

// A second passes before every step; the download is timed from the last
// start.
TEST_F(Reports, TheDownloaderStartIsReportedOncePerWindow) {
  // First case: a retry adds nothing, the second start reports only the download start, and 1000
  // ms then passes to success, giving "1". Second case: the downloader start is reported on the
  // first start query only, so the later pipeline start adds only the download-start task.
  const struct {
    std::vector<int> steps;                                   // pipeline codes; 1224 is the window's start query
    std::vector<std::pair<std::wstring, const char*>> tasks;  // name, elapsed
  } cases[] = {
      {{DL_CODE_START, DL_CODE_RETRY, DL_CODE_START, DOWNLOAD_SUCCESS},
       {{L"下载器启动", "0"}, {L"开始下载大包", "0"}, {L"开始下载大包", "0"}, {L"大包下载完毕", "1"}}},
      {{1224, 1224, DL_CODE_START}, {{L"下载器启动", "0"}, {L"开始下载大包", "0"}}},
  };
  for (const auto& c : cases) {
    collector_.Clear();
    {
      const CAnalyticsSession analytics(config_);
      CInstallEventReporter window(config_, L"", Clock());
      for (const int step : c.steps) {
        tick_ += 1000;
        if (step == 1224) {
          window.OnStartQuery();
        } else {
          window.OnInstallEvent(step, 0, L"");
        }
      }
    }
    const auto r = Received();
    ASSERT_EQ(r.size(), c.tasks.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(PropertyJson(r[i], "zt_task_name"), Quoted(c.tasks[i].first)) << i;
      EXPECT_EQ(PropertyJson(r[i], "zt_task_elapsed"), c.tasks[i].second) << i;
      EXPECT_EQ(PropertyJson(r[i], "ztc_ab"), "\"IN\"") << i;
    }
  }
}

// Notice and install failures use EventFailureReason, where the code is cut toward zero: 3.9 gives
// 3. The download failure appends the disk, permission and network checks. The size-query failure
// reports its status code, and the curl failure carries no reason at all.
TEST_F(Reports, FailureReasonsOfTheCatalogue) {
  {
    const CAnalyticsSession analytics(config_);
    CInstallEventReporter window(config_, Package());
    window.OnInstallEvent(DL_CODE_NOTICE, 3.9, L"slow");
    window.OnInstallEvent(IST_CODE_FAIL, -2, L"bad");
    window.OnInstallEvent(DL_CODE_FAIL, 28, L"timeout");
    ReportSizeQueryFailed(404);
    ReportCurlInitFailed();
  }
  const auto r = Received();
  ASSERT_EQ(r.size(), 5u);
  const struct {
    const wchar_t* name;
    const wchar_t* reason;  // the whole reason, or its start for the download failure
  } expected[] = {
      {L"下载失败原因", L":1.code=3；2.msg=slow"},
      {L"安装失败原因", L":1.code=-2；2.msg=bad"},
      {L"下载失败原因", L"1.code=28；2.msg=timeout；3.缓存磁盘容量="},
      {L"下载失败原因", L"1.获取文件大小的状态码为=404；"},
      {L"libcurl初始化失败", nullptr},
  };
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(PropertyJson(r[i], "zt_task_name"), Quoted(expected[i].name)) << i;
    EXPECT_EQ(PropertyJson(r[i], "ztc_ab"), "\"IN\"") << i;
    const std::string reason = PropertyJson(r[i], "zt_reason");
    if (!expected[i].reason) {
      EXPECT_EQ(reason, "") << i;
    } else if (i == 2) {
      // Free space and network state vary, so only the reason's start and a middle part are
      // checked.
      EXPECT_EQ(reason.rfind("\"" + U8(expected[i].reason), 0), 0u) << reason;
      EXPECT_NE(reason.find(U8(L"G；4.缓存读写权限=可读；5.服务器连接状态code=")), std::string::npos) << reason;
    } else {
      EXPECT_EQ(reason, Quoted(expected[i].reason)) << i;
    }
  }
}

// CheckDownloadTarget measures free space on the package's drive in GiB and probes whether the
// folder is writable, removing both its probe file and the old package. A missing folder is not
// writable, and an empty path gives not writable and 0 GiB.
TEST(DownloadFailureReason, FormedFromRealChecks) {
  ScratchDir dir("row8");
  const std::wstring folder = Utils::NarrowToWide(dir.path(), 0);
  const std::wstring package = folder + L"__Package_lumavoxapp.exe";
  WriteFile(dir.path() + "__Package_lumavoxapp.exe", "half a package");

  const DownloadFailureChecks checks = CheckDownloadTarget(package);
  ULARGE_INTEGER available{};
  // The first three characters are the drive root, such as "C:\".
  ASSERT_TRUE(::GetDiskFreeSpaceExW(folder.substr(0, 3).c_str(), &available, nullptr, nullptr));
  // 1073741824 bytes make a GiB, and the 0.05 tolerance allows free space to change between the
  // two reads.
  EXPECT_NEAR(checks.freeGiB, available.QuadPart / 1073741824.0, 0.05);
  EXPECT_TRUE(checks.writable);
  EXPECT_FALSE(FileExists(dir.path() + "__Package_lumavoxapp.exe"));  // probe and old file both gone
  {
    // The comparison call to CheckNetwork runs inside an initialised COM scope.
    const Utils::ComScope com;
    ASSERT_TRUE(com.ok());
    EXPECT_EQ(checks.networkWord, Utils::CheckNetwork().Word());
  }

  const DownloadFailureChecks nowhere = CheckDownloadTarget(folder + L"missing\\__Package_lumavoxapp.exe");
  EXPECT_FALSE(nowhere.writable);
  const DownloadFailureChecks empty = CheckDownloadTarget(L"");
  EXPECT_FALSE(empty.writable);
  EXPECT_EQ(empty.freeGiB, 0.0);

  const std::wstring reason = DownloadFailureReason(28, L"timeout", checks);
  wchar_t gib[32];
  // The expected text formats free space with two decimals, as the reason does.
  swprintf(gib, 32, L"%.2f", checks.freeGiB);
  EXPECT_EQ(reason, L"1.code=28；2.msg=timeout；3.缓存磁盘容量=" + std::wstring(gib) +
                        L"G；4.缓存读写权限=可读；5.服务器连接状态code=" + std::to_wstring(checks.networkWord));
}

// The code is cut toward zero (28.7 gives 28) and the network word is printed in decimal (0x40
// gives 64). A NaN code becomes 0 and 1e30 clamps to 2147483647. The long message is cut so the
// whole text is 199 characters: the 16-character prefix leaves 183.
TEST(DownloadFailureReason, TextsAreCutTo199Characters) {
  const struct {
    std::wstring reason, expected;
  } cases[] = {
      {DownloadFailureReason(28.7, L"t", {12.5, true, 0x40}),
       L"1.code=28；2.msg=t；3.缓存磁盘容量=12.50G；4.缓存读写权限=可读；5.服务器连接状态code=64"},
      {DownloadFailureReason(-1, L"", {0, false, 0x20000}),
       L"1.code=-1；2.msg=；3.缓存磁盘容量=0.00G；4.缓存读写权限=无权限；5.服务器连接状态code=131072"},
      {EventFailureReason(std::nan(""), L"x"), L":1.code=0；2.msg=x"},
      {EventFailureReason(1e30, L"x"), L":1.code=2147483647；2.msg=x"},
      {EventFailureReason(7, std::wstring(300, L'm')), L":1.code=7；2.msg=" + std::wstring(199 - 16, L'm')},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reason, c.expected);
  // A download reason with a 300-character message is also cut to 199 characters in total.
  EXPECT_EQ(DownloadFailureReason(1, std::wstring(300, L'm'), {}).size(), 199u);
}

// ReportCrashExit sends at once, so both records arrive before the session ends: a task with
// elapsed 0 and an AppCrashed event carrying its reason.
TEST_F(Reports, TheCrashFilterReportsAreSentAtOnce) {
  const CAnalyticsSession analytics(config_);
  ReportCrashExit();
  const auto r = Received();  // before release
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(PropertyJson(r[0], "zt_task_name"), Quoted(L"崩溃退出"));
  EXPECT_EQ(PropertyJson(r[0], "zt_task_elapsed"), "0");
  EXPECT_EQ(Event(r[1]), "AppCrashed");
  EXPECT_EQ(PropertyJson(r[1], "app_crashed_reason"), Quoted(L"崩溃"));
}

TEST_F(Reports, LabelsThatAttachNothing) {
  // None of these labels attaches ztc_ab: no labels, an empty value, a lower-case value, a long
  // value, and a lower-case key. Each report is still sent without throwing.
  const ReportProperties labels[] = {{}, {{L"AB", L""}}, {{L"AB", L"in"}}, {{L"AB", L"TOOLONG"}}, {{L"ab", L"IN"}}};
  {
    const CAnalyticsSession analytics(config_);
    for (const auto& extra : labels) EXPECT_NO_THROW(ReportTask(L"t", 0, L"", extra));
  }
  const auto r = Received();
  ASSERT_EQ(r.size(), std::size(labels));
  for (const auto& record : r) EXPECT_EQ(PropertyJson(record, "ztc_ab"), "") << record;
}

}  // namespace
