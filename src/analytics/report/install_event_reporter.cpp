/*
 * Turns the install pipeline's events into task, view and click reports, each tagged with the A/B
 * label under the key "AB". The label starts as "IN" and is replaced by the configuration's
 * AbGroup at the first download start only, so later reports carry that group. The
 * downloader-start report goes out at most once, from whichever comes first: the start query or a
 * download start. The stopwatch started at a download start gives the time in the
 * download-complete report.
 */
#include "analytics/report/install_event_reporter.h"

#include "analytics/report/report.h"
#include "events/install_event.h"

void CInstallEventReporter::ReportDownloaderStartOnce() {
  // The flag makes this report one-shot: both OnStartQuery and the download start reach here, and
  // only the first of them reports.
  if (downloaderStartReported_) return;
  downloaderStartReported_ = true;
  ReportTask(ReportName::kDownloaderStart, 0, L"", {{L"AB", label_}});
}

void CInstallEventReporter::OnStartQuery() { ReportDownloaderStartOnce(); }

void CInstallEventReporter::OnInstallEvent(int32_t code, double value, const std::wstring& text) {
  using namespace InstallEventCode;
  switch (code) {
    case DL_CODE_START:
      // The group is read once, at the first download start; reports made before it, such as the
      // start query's, carry "IN".
      if (!labelCopied_) {
        labelCopied_ = true;
        label_ = config_.AbGroup;
      }
      // Placed before the package-download start so that a download with no earlier start query
      // still reports the downloader start first.
      ReportDownloaderStartOnce();
      ReportTask(ReportName::kPackageDownloadStart, 0, L"", {{L"AB", label_}});
      stopwatch_.Start();
      break;
    case DOWNLOAD_SUCCESS:
      ReportTask(ReportName::kPackageDownloaded, stopwatch_.ElapsedSeconds(), L"", {{L"AB", label_}});
      break;
    case INSTALL_SUCCESS:
      ReportTask(ReportName::kInstalled, 0, L"", {{L"AB", label_}});
      break;
    case DL_CODE_FAIL:
      // A final download failure also checks the package path's drive, writability and network;
      // CheckDownloadTarget deletes any file at packagePath_ while doing so.
      ReportTask(ReportName::kDownloadFailure, 0, DownloadFailureReason(value, text, CheckDownloadTarget(packagePath_)),
                 {{L"AB", label_}});
      break;
    case DL_CODE_NOTICE:
      // A notice is reported under the download-failure name too, but with the shorter reason that
      // skips the target checks.
      ReportTask(ReportName::kDownloadFailure, 0, EventFailureReason(value, text), {{L"AB", label_}});
      break;
    case IST_CODE_FAIL:
      ReportTask(ReportName::kInstallFailure, 0, EventFailureReason(value, text), {{L"AB", label_}});
      break;
    default:
      break;
  }
}

void CInstallEventReporter::OnRecordsFailed(unsigned long error, const std::wstring& record) {
  ReportTask(ReportName::kInstallFailure, 0,
             EventFailureReason(static_cast<double>(error), L"安装记录写入失败 " + record), {{L"AB", label_}});
}

void CInstallEventReporter::OnInstallPageShown() { ReportView({{L"AB", label_}}); }

void CInstallEventReporter::OnClick(const std::wstring& buttonText) { ReportClick(buttonText, {{L"AB", label_}}); }
