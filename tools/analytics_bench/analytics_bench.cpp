// Measures the analytics path of the installer in one run:
//   1. the cost of one trackTask call, without the tracker's 1 ms pause,
//      over 10,000 calls;
//   2. the time to flush the 1024 records then queued to the collector;
//   3. the request body of 30 typical installer records against their raw
//      JSON.
// The collector URL comes from LUMAVOX_BENCH_COLLECTOR_URL; a URL where
// nobody listens from LUMAVOX_DEAD_COLLECTOR_URL. run_analytics_bench.py
// sets both.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "analytics/report/install_event_reporter.h"
#include "analytics/report/report.h"
#include "analytics/sdk/encoding.h"
#include "analytics/sdk/sdk.h"
#include "analytics/tracker/analytics_tracker_wrapper.h"
#include "config/install_config.h"
#include "events/install_event.h"

using namespace zelto::analytics;
using Clock = std::chrono::steady_clock;

namespace {

std::string Env(const char* name) {
  char value[1024] = {};
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// The tracker keeps its files in a folder named by the Set.ini beside this
// program; the benchmark gives it a fresh one and removes both at the end.
class Sandbox {
 public:
  Sandbox() {
    char temp[MAX_PATH + 1] = {}, module[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    folder_ = std::string(temp) + "lumavox-analytics-bench\\";
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    ::GetModuleFileNameA(nullptr, module, MAX_PATH);
    settings_ = module;
    settings_ = settings_.substr(0, settings_.rfind('\\') + 1) + "Set.ini";
    ::WritePrivateProfileStringA("Install", "ZTAnalyticsIni", (folder_ + "bench_ZTSConfigure.ini").c_str(),
                                 settings_.c_str());
  }
  ~Sandbox() {
    ::DeleteFileA(settings_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::string folder_, settings_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// 30 records of one install as the main window reports it.
std::vector<std::string> TypicalInstallerRecords() {
  CInstallConfig config;
  config.IsEnableAppAnalytics = true;
  std::vector<std::string> records;
  // Released against nobody: the failed sends say so on standard error,
  // which is not part of the figures.
  std::fflush(stderr);
  const int savedStderr = _dup(2);
  const int nul = _open("NUL", _O_WRONLY);
  {
    const CAnalyticsSession analytics(config);
    CInstallEventReporter window(config, L"C:\\Program Files\\Lumavox\\__Package_lumavoxapp.exe");
    window.OnClick(ReportName::kInstallNow);
    window.OnInstallPageShown();
    for (int attempt = 0; attempt < 12; ++attempt) {
      window.OnInstallEvent(InstallEventCode::DL_CODE_START, 0, L"");
      window.OnInstallEvent(InstallEventCode::DL_CODE_NOTICE, 28, L"Timeout was reached");
    }
    window.OnInstallEvent(InstallEventCode::DL_CODE_START, 0, L"");
    window.OnInstallEvent(InstallEventCode::DOWNLOAD_SUCCESS, 0, L"");
    window.OnInstallEvent(InstallEventCode::INSTALL_SUCCESS, 0, L"");
    window.OnClick(ReportName::kStartProduct);
    records = collect::Sdk::QueuedRecords();
    std::fflush(stderr);
    _dup2(nul, 2);
  }
  std::fflush(stderr);
  _dup2(savedStderr, 2);
  _close(nul);
  _close(savedStderr);
  records.resize(std::min<size_t>(records.size(), 30));
  return records;
}

}  // namespace

int main() {
  const std::string collector = Env("LUMAVOX_BENCH_COLLECTOR_URL");
  const std::string nobody = Env("LUMAVOX_DEAD_COLLECTOR_URL");
  if (collector.empty() || nobody.empty()) {
    std::fprintf(stderr, "run through tools/analytics_bench/run_analytics_bench.py\n");
    return 2;
  }
  Sandbox sandbox;
  bool met = true;

  // 3. Body size, first and against nobody, so the collector sees only the
  // flush of step 2.
  ::SetEnvironmentVariableA("LUMAVOX_ANALYTICS_URL", nobody.c_str());
  const std::vector<std::string> typical = TypicalInstallerRecords();
  const std::string batch = collect::BuildBatch(typical);
  std::string body;
  collect::BuildRequestBody(batch, body);
  const double ratio = static_cast<double>(body.size()) / batch.size();

  // 1. trackTask cost, the pause taken out.
  ::SetEnvironmentVariableA("LUMAVOX_ANALYTICS_URL", collector.c_str());
  ZtTrackerCreateInfo info;
  info.appName = "lumavoxapp.downloader";
  info.appVersion = "1.7.9";
  info.appStore = "analytics_bench.exe";
  info.dlAppId = "lumavoxapp";
  auto impl = std::make_unique<AnalyticsTrackerImpl>(info);
  impl->init();
  AnalyticsTrackerImpl* inner = impl.get();
  AnalyticsTrackerWrapper tracker(std::move(impl));
  ZtContextProperties context;
  context.setABProperty("IN", {static_cast<int>(ZtEventKind::Task)});
  ZtEventTask task;
  task.name = "\xe5\xbc\x80\xe5\xa7\x8b\xe4\xb8\x8b\xe8\xbd\xbd\xe5\xa4\xa7\xe5\x8c\x85";
  task.elapsed = 0;
  task.result = ZtResult::Success;

  constexpr int kCalls = 10000;
  inner->setEventPause(std::chrono::microseconds(1000));
  const auto pausedStart = Clock::now();
  for (int i = 0; i < 200; ++i) tracker.trackTask(task, context);
  const double pausedPerCall = Seconds(Clock::now() - pausedStart) / 200;
  inner->setEventPause(std::chrono::microseconds(0));
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) tracker.trackTask(task, context);
  const double perCall = Seconds(Clock::now() - start) / kCalls;

  // 2. Flush of a full queue.
  const size_t queued = collect::Sdk::QueuedRecords().size();
  const auto flushStart = Clock::now();
  const bool flushed = collect::Sdk::Flush();
  const double flushSeconds = Seconds(Clock::now() - flushStart);

  std::printf("trackTask, %d calls without the 1 ms pause: %.1f us per call (target <= 50 us) %s\n", kCalls,
              perCall * 1e6, perCall <= 50e-6 ? "met" : "MISSED");
  std::printf("  (with the pause, for comparison: %.0f us per call)\n", pausedPerCall * 1e6);
  met = met && perCall <= 50e-6;
  std::printf("flush of %zu queued records to the local collector: %.3f s (target <= 2 s) %s%s\n", queued, flushSeconds,
              flushSeconds <= 2.0 && flushed ? "met" : "MISSED", flushed ? "" : " (flush failed)");
  met = met && flushSeconds <= 2.0 && flushed && queued == 1024;
  std::printf(
      "batch body of %zu typical installer records: %zu bytes for %zu bytes of JSON = %.3f (target <= 0.333) %s\n",
      typical.size(), body.size(), batch.size(), ratio, ratio <= 1.0 / 3 && typical.size() == 30 ? "met" : "MISSED");
  met = met && ratio <= 1.0 / 3 && typical.size() == 30;
  std::fflush(stdout);
  return met ? 0 : 1;
}
