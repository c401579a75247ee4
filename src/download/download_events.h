#pragma once
// Where events leave the downloaders: the codes, values and texts the
// pipeline, the window and analytics know, made from the typed failures and
// package outcomes in one table, so that every downloader says the same
// thing the same way.

#include <cstdint>
#include <string>

#include "download/download_failure.h"
#include "download/package_gate.h"
#include "events/install_event.h"

namespace Download {

// Who reports: each speaks its own words.
enum class Source {
  kSingle,     // CCurlDownloader
  kSegmented,  // CMTCurlDownloader
  kSystem,     // CWinDownloader, the system's URL download service
  kOffline,    // COfflinePackage
};

// The text of a run's end event (1003, 1004, 1005).
const wchar_t* EndText(Source source);

// The value a curl downloader's 1004 or 1005 carries for a failure, and
// what its log lines show for it.
double FailureValue(Source source, const Result& result);

// Ends the run for a failure: 1005 when the owner may start it again, else
// 1004.
void ReportFailure(Source source, const Result& result, bool fetchAgain, const InstallEventCallback& send);

// Ends the run for a failure no retry can mend (a drive too small, a proxy
// that refuses the credentials, a protocol that is not spoken): the notice
// that says so, then 1004.
void ReportRefusal(Source source, const Result& result, const InstallEventCallback& send);

// Reports the gate's decision on a package: its notices, then the run's end.
void ReportPackage(Source source, const PackageDecision& decision, const InstallEventCallback& send);

}  // namespace Download
