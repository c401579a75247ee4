#include "download/download_events.h"

#include "download/download_util.h"
#include "net/proxy_resolver.h"

using namespace InstallEventCode;

namespace Download {

namespace {

// What each source says; null: it says nothing there.
struct Words {
  const wchar_t* name;            // the text of its 1003, 1004 and 1005
  const wchar_t* digestMismatch;  // 1006 before the end of a run whose package has another digest
  const wchar_t* digestUnnamed;   // 1006 when no digest was named to check against
  const wchar_t* unverifiable;    // 1006 when nothing vouches for the package
  const wchar_t* noRoom;          // 1006 when the package does not fit on the drive
  double refused;                 // 1004 of a package refused for what it is
  // 1004 and 1005 of a curl downloader's own failures.
  double pending;
  double partFile;
  double noHandle;
  double noPackage;
  double noRoomValue;
};

constexpr Words kWords[] = {
    // kSingle
    {L"LibCurl", L"curl文件md5校验失败", L"curl获取url-md5失败", nullptr, L"curl磁盘空间不足", 0.0, -1, -996, -997,
     -998, -995},
    // kSegmented
    {L"LibCurl", L"mtcurl文件md5校验失败", L"mtcurl获取url-md5失败", nullptr, L"mtcurl磁盘空间不足", 0.0, -1, -2,
     CURLE_FAILED_INIT, 0.0, -3},
    // kSystem
    {L"URLDownloadToFile", L"URLDownloadToFile文件md5校验失败", nullptr, nullptr, nullptr, 0.0, 0, 0, 0, 0, 0},
    // kOffline
    {L"offline", L"离线安装包SHA-256校验失败", nullptr, L"离线安装包未经校验（需要 -packagesha256=）", nullptr, -981, 0,
     0, 0, 0, 0},
};

const Words& WordsOf(Source source) { return kWords[static_cast<int>(source)]; }

void Notice(const wchar_t* text, const InstallEventCallback& send) {
  if (text) send(DL_CODE_NOTICE, 0.0, text);
}

}  // namespace

const wchar_t* EndText(Source source) { return WordsOf(source).name; }

double FailureValue(Source source, const Result& result) {
  const Words& words = WordsOf(source);
  switch (result.failure) {
    case Failure::kNone:
      return 0.0;
    case Failure::kCurl:
      return result.curl;
    case Failure::kPending:
      return words.pending;
    case Failure::kPartFile:
      return words.partFile;
    case Failure::kNoHandle:
      return words.noHandle;
    case Failure::kNoPackage:
      return words.noPackage;
    case Failure::kNoRoom:
      return words.noRoomValue;
    case Failure::kNoPath:
      return 1.0;
  }
  return 0.0;
}

void ReportFailure(Source source, const Result& result, bool fetchAgain, const InstallEventCallback& send) {
  send(fetchAgain ? DL_CODE_RETRY : DL_CODE_FAIL, FailureValue(source, result),
       result.failure == Failure::kNoPath ? L"" : EndText(source));
}

void ReportRefusal(Source source, const Result& result, const InstallEventCallback& send) {
  if (result.failure == Failure::kNoRoom) Notice(WordsOf(source).noRoom, send);
  if (result.Is(CURLE_LOGIN_DENIED)) Notice(Net::kProxyRefusedText, send);
  if (result.Is(CURLE_UNSUPPORTED_PROTOCOL)) Notice(kProtocolRefusedText, send);
  ReportFailure(source, result, false, send);
}

void ReportPackage(Source source, const PackageDecision& decision, const InstallEventCallback& send) {
  const Words& words = WordsOf(source);
  const bool handedOver = decision.outcome == PackageOutcome::kHandOver;
  if (!decision.digestNamed && (handedOver || decision.outcome == PackageOutcome::kPublisherRefused))
    Notice(words.digestUnnamed, send);
  switch (decision.outcome) {
    case PackageOutcome::kHandOver:
      send(DOWNLOAD_SUCCESS, 0.0, words.name);
      return;
    case PackageOutcome::kFetchAgain:
      Notice(words.digestMismatch, send);
      send(DL_CODE_RETRY, 0.0, words.name);
      return;
    case PackageOutcome::kDigestRefused:
      Notice(words.digestMismatch, send);
      break;
    case PackageOutcome::kUnverifiable:
      Notice(words.unverifiable, send);
      break;
    case PackageOutcome::kPublisherRefused:
      Notice(decision.reason.c_str(), send);
      break;
  }
  send(DL_CODE_FAIL, words.refused, words.name);
}

}  // namespace Download
