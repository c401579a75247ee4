// The child of staging_kill_test.cpp: it gets as far as the test asks, marks
// that with a file, then waits to be killed.
//   staging_child load STAGING READY  - the SDK loads STAGING and fails to send it
//   staging_child crash READY         - a task and a crash report that the collector refuses
//   staging_child crash-alone READY   - a crash report with nothing else pending
#include <windows.h>

#include <cstdio>
#include <string>

#include "analytics/report/report.h"
#include "analytics/sdk/sdk.h"
#include "config/install_config.h"
#include "utils/handle.h"

namespace {

int Ready(const char* marker) {
  Utils::UniqueStdioFile f(std::fopen(marker, "wb"));
  if (!f || !f.close()) return 3;
  ::Sleep(INFINITE);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "load" && argc == 4) {
    const char* dead = std::getenv("LUMAVOX_DEAD_COLLECTOR_URL");
    if (!dead || !collect::Sdk::Init(dead, argv[2], "dev-kill", false)) return 2;
    if (collect::Sdk::Flush() || collect::Sdk::QueuedRecords().empty()) return 2;  // loaded, not sent
    return Ready(argv[3]);
  }
  if ((mode == "crash" || mode == "crash-alone") && argc == 3) {
    CInstallConfig config;
    config.IsEnableAppAnalytics = true;
    const CAnalyticsSession analytics(config);
    if (mode == "crash") ReportTask(L"before the crash", 0, L"", {{L"AB", L"IN"}});
    ReportCrash();
    return Ready(argv[2]);
  }
  std::fprintf(stderr, "usage: staging_child load STAGING READY | crash READY | crash-alone READY\n");
  return 2;
}
