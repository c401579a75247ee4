#pragma once
// The install funnel as one main window reports it: pipeline events,
// the start query, page changes and button clicks become the catalogue's
// task, view and click reports under the window's A/B label.

#include <cstdint>
#include <string>

#include "analytics/report/report.h"
#include "config/install_config.h"
#include "utils/stopwatch.h"

class CInstallEventReporter {
 public:
  // config gives the A/B label ("AbGroup") and must outlive the reporter;
  // packagePath: where the package is downloaded, checked when a download
  // fails for good; clock: what times the download (the system's tick
  // count without one).
  explicit CInstallEventReporter(const CInstallConfig& config, std::wstring packagePath = L"",
                                 Utils::Stopwatch::Clock clock = nullptr)
      : config_(config), packagePath_(std::move(packagePath)), stopwatch_(std::move(clock)) {}

  void SetPackagePath(const std::wstring& path) { packagePath_ = path; }
  const std::wstring& Label() const { return label_; }

  // A pipeline event (download start, complete, failure, notice, install
  // success or failure); other codes report nothing.
  void OnInstallEvent(int32_t code, double value, const std::wstring& text);
  // The window's start query (message 1224): the downloader start, once.
  void OnStartQuery();
  // The window shows its installing page.
  void OnInstallPageShown();
  void OnClick(const std::wstring& buttonText);
  // An install record could not be written (the system's code, the record).
  void OnRecordsFailed(unsigned long error, const std::wstring& record);

 private:
  void ReportDownloaderStartOnce();

  const CInstallConfig& config_;
  std::wstring packagePath_;
  std::wstring label_ = L"IN";
  bool labelCopied_ = false;
  bool downloaderStartReported_ = false;
  Utils::Stopwatch stopwatch_;
};
