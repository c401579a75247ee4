// The analytics funnel of whole installs as the window's flow reports it,
// through the real report functions to the local collector.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "analytics/collector_client.h"
#include "analytics/report/report.h"
#include "config/install_config.h"
#include "flow/install_flow.h"
#include "flow/recording_flow_view.h"
#include "utils/text.h"

using namespace testing_analytics;
using namespace InstallEventCode;

namespace {

// Expected step names are written as wide literals; they are turned into UTF-8 so they compare
// byte for byte with the collector's records.
std::string U8(const std::wstring& w) { return Utils::WideToNarrow(w, CP_UTF8); }

// Finds the event name by text search rather than by parsing JSON. It starts 9 characters past the
// match, the length of the searched pattern, and stops at the next quote, so
// `{"event":"ZtEventTask",…}` gives ZtEventTask. A record without the key gives an empty string.
std::string Event(const std::string& record) {
  const size_t at = record.find("\"event\":\"");
  return at == std::string::npos ? "" : record.substr(at + 9, record.find('"', at + 9) - at - 9);
}

// "Task 开始下载大包", "Click 立即安装", "View 安装中" for each record.
std::vector<std::string> Steps(const std::vector<std::string>& records) {
  // Builds one readable line per record, in the order the collector returned them, so a whole
  // funnel compares as one list.
  std::vector<std::string> out;
  for (const std::string& r : records) {
    const std::string kind = Event(r);
    // rfind(…) == 0 is a starts-with test: ZtEventTask loses its 7-character prefix and becomes
    // Task, while a name without the prefix is kept whole.
    std::string line = kind.substr(kind.rfind("ZtEvent") == 0 ? 7 : 0);
    // Task records carry their name in zt_task_name and the others in zt_name. PropertyJson gives
    // the JSON value with its quotes, which the next step strips; a value shorter than two
    // characters is kept as it is.
    std::string name = PropertyJson(r, line == "Task" ? "zt_task_name" : "zt_name");
    if (name.size() >= 2) name = name.substr(1, name.size() - 2);
    if (!name.empty()) line += " " + name;
    // Any record whose A/B label is not exactly "IN", including one with no label, gets a marker,
    // so the whole-list comparison fails on it.
    if (PropertyJson(r, "ztc_ab") != "\"IN\"") line += " (no A/B label)";
    out.push_back(line);
  }
  return out;
}

class Funnel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The collector runs as a separate local process; without it every comparison would fail
    // confusingly, so the test stops here with the way to run it.
    ASSERT_TRUE(collector_.available()) << "run through run_with_collector.py";
    // Records left by earlier tests would otherwise appear in this test's funnel.
    collector_.Clear();
    config_.IsEnableAppAnalytics = true;
    config_.IsCheckNet = false;
    config_.DownloadUrl = L"http://127.0.0.1:9/software/206";
    folder_ = Utils::NarrowToWide(install_.path(), 0) + L"lumavoxapp";
    // The view answers the install box with this folder, so one-click installs aim inside the
    // scratch folder.
    view_.installDir = folder_;
    // The session is built after analytics has been switched on in config_, from which it is
    // constructed.
    analytics_.emplace(config_);
    flow_ = std::make_unique<CInstallFlow>(view_, records_, config_, Machine(),
                                           [this](InstallEventCallback) -> std::unique_ptr<IInstallPipeline> {
                                             // The pipeline only logs; the events a real pipeline
                                             // would post are fed in by Events instead.
                                             return std::make_unique<test::FakePipeline>(view_, url_);
                                           });
    view_.flow = flow_.get();
  }
  void TearDown() override {
    flow_.reset();
    analytics_.reset();
  }
  // The default folder inside the scratch folder.
  InstallEnvironment Env() {
    InstallEnvironment env = InstallEnvironment::System();
    const std::wstring root = Utils::NarrowToWide(install_.path(), 0);
    // Every environment variable and special folder resolves to the scratch root, so nothing
    // outside it is read or written.
    env.environmentVariable = [root](const wchar_t*) { return root; };
    env.specialFolder = [root](int) { return root; };
    return env;
  }
  PreinstallChecks Machine() {
    PreinstallChecks c = PreinstallChecks::System();
    c.findProcess = [](const std::wstring&) { return DWORD{0}; };
    // The comma operator sets 4 GiB for any drive and then returns true, so the space check always
    // passes.
    c.freeSpace = [](const std::wstring&, uint64_t& free) { return free = 4ull << 30, true; };
    c.startProduct = [](const std::wstring&, const Utils::HeldFile*) { return true; };
    return c;
  }
  std::vector<std::string> Received() {
    // The flow and then the session are destroyed before the collector is read, so the read sees
    // everything they sent; the flow goes first while the session it reports through still exists.
    flow_.reset();
    analytics_.reset();
    return Steps(collector_.Records());
  }
  void Events(std::initializer_list<test::RecordingFlowView::Posted> events) {
    // Each event reaches the flow synchronously and in list order, as the window would dispatch
    // its posted messages.
    for (const auto& e : events) flow_->OnInstallEvent(e.code, e.value, e.text);
  }

  CollectorClient collector_;
  AnalyticsSandbox sandbox_{"funnel", collector_.url()};
  ScratchDir install_{"funnel-install"};
  CInstallConfig config_;
  std::optional<CAnalyticsSession> analytics_;
  std::wstring folder_, url_;
  test::RecordingFlowView view_;
  test::RecordingRecords records_{InstallRecords(Env()), view_};
  std::unique_ptr<CInstallFlow> flow_;
};

TEST_F(Funnel, OneClickInstallWithARestartedDownload) {
  // Before any click this query yields the funnel's first record, the downloader-start task.
  flow_->OnStartQuery();  // message 1224 before any download
  flow_->OnClick(L"defaultInstallBtn");
  view_.DeliverNotifications();
  // A second query after the click adds nothing: the downloader-start task appears only once in
  // the expected list.
  flow_->OnStartQuery();
  // Of these eight events only the two starts and the two successes leave a step; progress, the
  // retry and the install start record nothing.
  Events({{DL_CODE_START, 0, L""},
          {DL_CODE_PROGRESS, 0.5, L""},
          {DL_CODE_RETRY, 0, L""},
          {DL_CODE_START, 0, L""},
          {DOWNLOAD_SUCCESS, 0, L""},
          {IST_CODE_START, 0, L""},
          {IST_CODE_PROGRESS, 0, L""},
          {INSTALL_SUCCESS, 0, L""}});
  flow_->OnClick(L"openProduceBtn");
  EXPECT_EQ(Received(),
            (std::vector<std::string>{U8(L"Task 下载器启动"), U8(L"Click 立即安装"), U8(L"View 安装中"),
                                      U8(L"Task 开始下载大包"), U8(L"Task 开始下载大包"), U8(L"Task 大包下载完毕"),
                                      U8(L"Task 安装成功"), U8(L"Click 立即体验")}));
}

TEST_F(Funnel, CustomInstallThroughAFailedDownloadARetryAndAFailedPackage) {
  // Answering OK to the network-failure prompt makes the flow queue a new install, which a second
  // delivery carries out.
  view_.answers[InstallPrompt::kNetworkFailure] = {PromptResult::kOk};
  flow_->OnClick(L"customeBtn");
  flow_->OnClick(L"customeInstallBtn");
  view_.DeliverNotifications();
  Events({{DL_CODE_START, 0, L""}, {DL_CODE_NOTICE, 0, L"digest"}, {DL_CODE_FAIL, 28, L"LibCurl"}});
  view_.DeliverNotifications();  // the retry's "install"
  Events({{DL_CODE_START, 0, L""}, {DOWNLOAD_SUCCESS, 0, L""}, {IST_CODE_FAIL, 1000, L"磁盘已满"}});
  const std::vector<std::string> got = Received();
  EXPECT_EQ(got,
            (std::vector<std::string>{U8(L"Click 自定义安装"), U8(L"Click 自定义安装_立即安装"), U8(L"View 安装中"),
                                      U8(L"Task 下载器启动"), U8(L"Task 开始下载大包"), U8(L"Task 下载失败原因"),
                                      U8(L"Task 下载失败原因"), U8(L"View 安装中"), U8(L"Task 开始下载大包"),
                                      U8(L"Task 大包下载完毕"), U8(L"Task 安装失败原因")}));
  const auto r = collector_.Records();
  ASSERT_EQ(r.size(), got.size());
  // The notice's value 0 and its text go into the reason, with a leading colon and full-width
  // separators.
  EXPECT_EQ(PropertyJson(r[5], "zt_reason"), "\"" + U8(L":1.code=0；2.msg=digest") + "\"");
  // The final failure's reason has no leading colon and ends with a cache-disk figure that depends
  // on the machine, so only its start is compared.
  EXPECT_EQ(PropertyJson(r[6], "zt_reason").rfind("\"" + U8(L"1.code=28；2.msg=LibCurl；3.缓存磁盘容量="), 0), 0u);
  EXPECT_EQ(PropertyJson(r[10], "zt_reason"), "\"" + U8(L":1.code=1000；2.msg=磁盘已满") + "\"");
}

TEST_F(Funnel, EveryDownloaderFallenBackToIsAFailureReasonBeforeTheLastFailure) {
  // What the pipeline raises when the server is down and the segmented
  // downloader is configured: one start, a notice for each switch, one
  // failure from the last downloader.
  view_.answers[InstallPrompt::kNetworkFailure] = {PromptResult::kCancel};
  flow_->OnClick(L"defaultInstallBtn");
  view_.DeliverNotifications();
  Events({{DL_CODE_START, 1, L""},
          {DL_CODE_NOTICE, 0, L"mtcurl下载失败，改用curl下载"},
          {DL_CODE_NOTICE, 7, L"curl下载失败，改用URLDownloadToFile下载"},
          {DL_CODE_FAIL, -2146697211.0, L"URLDownloadToFile"}});
  const std::vector<std::string> got = Received();
  EXPECT_EQ(got, (std::vector<std::string>{U8(L"Click 立即安装"), U8(L"View 安装中"), U8(L"Task 下载器启动"),
                                           U8(L"Task 开始下载大包"), U8(L"Task 下载失败原因"), U8(L"Task 下载失败原因"),
                                           U8(L"Task 下载失败原因")}));
  const auto r = collector_.Records();
  ASSERT_EQ(r.size(), got.size());
  EXPECT_EQ(PropertyJson(r[4], "zt_reason"), "\"" + U8(L":1.code=0；2.msg=mtcurl下载失败，改用curl下载") + "\"");
  EXPECT_EQ(PropertyJson(r[5], "zt_reason"),
            "\"" + U8(L":1.code=7；2.msg=curl下载失败，改用URLDownloadToFile下载") + "\"");
  // The failure value arrives as a double but appears in the reason as integer text.
  EXPECT_EQ(PropertyJson(r[6], "zt_reason").rfind("\"" + U8(L"1.code=-2146697211；2.msg=URLDownloadToFile；"), 0), 0u);
}

TEST_F(Funnel, ARecordThatCannotBeWrittenIsAnInstallFailureReasonOnTheFinishPage) {
  // A folder stands where the settings file goes.
  ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
  // A folder where the settings file goes makes that write fail with code 5, which the reason
  // below reports.
  ASSERT_TRUE(::CreateDirectoryW((folder_ + L"\\set.ini").c_str(), nullptr));
  // Without this flag RecordingRecords only logs the write and reports nothing written.
  records_.writeSettingsForReal = true;
  flow_->OnClick(L"defaultInstallBtn");
  view_.DeliverNotifications();
  Events({{DL_CODE_START, 0, L""}, {DOWNLOAD_SUCCESS, 0, L""}, {IST_CODE_START, 0, L""}, {INSTALL_SUCCESS, 0, L""}});
  // The finish page, then the records: the failed write stops nothing.
  const std::vector<std::wstring> log = view_.Take();
  const auto finish = std::find(log.begin(), log.end(), L"page " + std::to_wstring(InstallPage::kFinish));
  ASSERT_NE(finish, log.end());
  // A settings write must still be logged after the finish page: the failure stops neither the
  // page nor the write attempt.
  EXPECT_NE(std::find_if(finish, log.end(), [](const std::wstring& a) { return a.rfind(L"settings ", 0) == 0; }),
            log.end());
  const std::vector<std::string> got = Received();
  EXPECT_EQ(got, (std::vector<std::string>{U8(L"Click 立即安装"), U8(L"View 安装中"), U8(L"Task 下载器启动"),
                                           U8(L"Task 开始下载大包"), U8(L"Task 大包下载完毕"), U8(L"Task 安装失败原因"),
                                           U8(L"Task 安装成功"), U8(L"Task 安装失败原因")}));
  const auto r = collector_.Records();
  ASSERT_EQ(r.size(), got.size());
  // The system's code of the refused write and the record it was for.
  const std::string reason = PropertyJson(r[5], "zt_reason");
  EXPECT_EQ(reason.rfind("\"" + U8(L":1.code=5；2.msg=安装记录写入失败 "), 0), 0u) << reason;
  EXPECT_NE(reason.find("set.ini APPStore\""), std::string::npos) << reason;
  // The same reason is reported twice, once before the success task and once after it.
  EXPECT_EQ(PropertyJson(r[7], "zt_reason"), PropertyJson(r[5], "zt_reason"));
}

}  // namespace
