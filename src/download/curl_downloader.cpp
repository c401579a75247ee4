#include "download/curl_downloader.h"

#include "download/download_events.h"
#include "download/download_util.h"
#include "download/package_gate.h"
#include "utils/digest.h"
#include "utils/held_file.h"
#include "utils/log.h"

using namespace InstallEventCode;

CCurlDownloader::CCurlDownloader(InstallEventCallback callback, const std::wstring& url, const std::wstring& savePath,
                                 CurlClient::SizeQueryFailedFn sizeQueryFailed, const std::wstring& resumeFolder)
    : callback_(std::move(callback)),
      savePath_(savePath),
      url_(url),
      client_(url, savePath, this, &CCurlDownloader::progressHook, std::move(sizeQueryFailed), resumeFolder),
      stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Every downloader starts from nothing, but for what an earlier run kept
  // for a later one: the first probe judges that.
  if (!client_.KeepsPartAcrossRuns()) Download::RemoveFile(client_.GetFilePath(true));
}

CCurlDownloader::~CCurlDownloader() {
  {
    std::lock_guard<std::mutex> lock(startMutex_);
    abort_ = true;
  }
  client_.Abort();
  if (stopEvent_) ::SetEvent(stopEvent_.get());
  thread_.Join();
}

void CCurlDownloader::Start() {
  std::lock_guard<std::mutex> lock(startMutex_);
  if (abort_) return;
  // A package nobody took is let go before a new run replaces it.
  package_.Take();
  thread_.Run([this] { dlThreadFun(); });
}

void CCurlDownloader::Send(int32_t code, double value, const std::wstring& text) {
  // A downloader being destroyed reports nothing more.
  if (!abort_ && callback_) callback_(code, value, text);
}

void CCurlDownloader::progressHook(void* self, double speed, double kept, double percent) {
  if ((speed > 0.0 || kept == 1.0) && percent > 0.0 && percent <= 100.0)
    static_cast<CCurlDownloader*>(self)->Send(DL_CODE_PROGRESS, percent / 100.0, L"");
}

void CCurlDownloader::dlThreadFun() {
  using Download::Source;
  packageRefused_ = false;
  const InstallEventCallback send = [this](int32_t code, double value, const std::wstring& text) {
    Send(code, value, text);
  };
  Send(DL_CODE_START, 1.0, L"");
  if (savePath_.empty()) {
    Download::ReportFailure(Source::kSingle, Download::Result::Of(Download::Failure::kNoPath), false, send);
    return;
  }

  client_.SetPatience(patience_);
  client_.SetProxy(proxy_);
  int budget = kRetryBudget;
  Download::Result result = client_.Start();
  while (!result.Ok()) {
    if (abort_) return;
    // No retry can make the drive larger, make the proxy take the same
    // credentials, or keep a server from sending us to another protocol.
    if (result.failure == Download::Failure::kNoRoom || result.Is(CURLE_LOGIN_DENIED) ||
        result.Is(CURLE_UNSUPPORTED_PROTOCOL)) {
      packageRefused_ = result.Is(CURLE_UNSUPPORTED_PROTOCOL);
      Download::ReportRefusal(Source::kSingle, result, send);
      return;
    }
    budget -= result.Is(CURLE_PARTIAL_FILE) ? 1 : client_.EndedSilent() ? kSilentCost : 2;
    if (budget <= 0) {
      Download::ReportFailure(Source::kSingle, result, false, send);
      return;
    }
    DEBUG_LOG_LINE(L"CurlDownLoader Code=%d", static_cast<int>(Download::FailureValue(Source::kSingle, result)));
    if (Download::WaitStop(stopEvent_.get(), kRetryPauseMs) || abort_) return;
    result = client_.Start();
  }

  // The digest is taken over the bytes on disk under the hold that stays
  // until the package has started: what was checked is what runs.
  Download::PackageDemand demand;
  demand.digest = Utils::Md5FromUrl(client_.RealUrl());
  demand.mayFetchAgain = !retried_;
  Download::PackageDecision decision = Download::JudgePackage(client_.TakePackage(), savePath_, demand, publisher_);
  if (decision.outcome == Download::PackageOutcome::kFetchAgain) retried_ = true;
  packageRefused_ = decision.Refused();
  package_.Put(std::move(decision.package));
  Download::ReportPackage(Source::kSingle, decision, send);
}
